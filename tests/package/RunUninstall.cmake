# Run with cmake -P: installs BUILD_DIR with `cmake --install` and takes it away again with the repository's
# `make uninstall`, in two places under WORK_DIR (emptied first):
#   fresh/      a prefix two levels below a folder that does not exist yet, installed twice over, so the
#               second install finds every folder made and the first one's record must still count;
#   existing/   a prefix that is there already, holding empty lib/ and share/man/, where the install puts its
#               own folders, and an unrelated empty notes/.
# Each time, the folders and files under WORK_DIR afterwards must be exactly those before the install, and
# make must name the manifest's every line as a file it removes.
include(${CMAKE_CURRENT_LIST_DIR}/RunStep.cmake)

function(ListTree root out)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
  list(SORT entries)
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# The make that the repository's own commands run in, not the one (if any) that runs ctest.
set(make ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
  ${MAKE} --no-print-directory -C ${SOURCE_DIR} uninstall BUILD=${BUILD_DIR})

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/fresh ${WORK_DIR}/existing/prefix/lib ${WORK_DIR}/existing/prefix/share/man
  ${WORK_DIR}/existing/prefix/notes)

foreach(place fresh existing)
  set(root ${WORK_DIR}/${place})
  if(place STREQUAL "fresh")
    set(prefix ${root}/new/folders/prefix)
    set(installs 2)
  else()
    set(prefix ${root}/prefix)
    set(installs 1)
  endif()
  ListTree(${root} before)

  foreach(time RANGE 1 ${installs})
    RunStep("install into ${prefix}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})
  endforeach()
  file(STRINGS ${BUILD_DIR}/install_manifest.txt installed)
  list(LENGTH installed count)
  # The library's CMake package lands in LIBDIR, under the lib/ that the second place had already.
  if(count LESS 5 OR NOT EXISTS ${prefix}/${LIBDIR}/cmake/morvane/morvaneConfig.cmake)
    message(FATAL_ERROR "${place}: the install put down too little: ${installed}")
  endif()

  RunStep("make uninstall of ${prefix}" ${make})
  if(NOT output MATCHES "Removing the ([0-9]+) files" OR NOT CMAKE_MATCH_1 EQUAL count)
    message(FATAL_ERROR "${place}: make uninstall does not count the manifest's ${count} files:\n${output}")
  endif()
  ListTree(${root} left)
  if(NOT left STREQUAL before)
    message(FATAL_ERROR "${place}: after make uninstall\n  ${left}\nis not what was there before\n  ${before}")
  endif()
  if(EXISTS ${BUILD_DIR}/install_manifest.txt OR EXISTS ${BUILD_DIR}/install_created_folders.txt)
    message(FATAL_ERROR "${place}: make uninstall leaves the install's manifest or its record of folders")
  endif()
endforeach()
