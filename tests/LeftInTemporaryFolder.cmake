# Run with cmake -P after the last test of a run (see CTestCustom.cmake.in): fails when the tests left any
# morvane-* entry in FOLDER, the run's temporary folder, and names each with what it holds; then removes the
# folder with all in it (other programs' own, such as wine's server folder, included).
file(GLOB left LIST_DIRECTORIES true RELATIVE "${FOLDER}" "${FOLDER}/morvane-*")
set(found "")
foreach(entry IN LISTS left)
  set(holds "")
  if(IS_DIRECTORY "${FOLDER}/${entry}")
    file(GLOB_RECURSE inside LIST_DIRECTORIES true RELATIVE "${FOLDER}/${entry}" "${FOLDER}/${entry}/*")
    list(JOIN inside ", " holds)
    set(holds " (${holds})")
  endif()
  string(APPEND found "\n  ${entry}${holds}")
endforeach()
file(REMOVE_RECURSE "${FOLDER}")
if(found)
  message(FATAL_ERROR "The tests left these in the temporary folder:${found}")
endif()
