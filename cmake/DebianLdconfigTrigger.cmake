# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS in cmake/Package.cmake). CPack gives
# every package with a shared library under /usr/lib a postinst and a postrm that only call ldconfig; a
# package that activates libc's ldconfig trigger needs neither, and Debian wants the trigger alone. So
# such a package is unpacked, those two scripts are taken out, and it is packed again with dpkg-deb.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND dpkg-deb --info ${deb} triggers
    OUTPUT_VARIABLE triggers RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0 OR NOT triggers MATCHES "(^|\n)activate-noawait ldconfig\n")
    continue()
  endif()

  get_filename_component(name ${deb} NAME_WLE)
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/${name}-unpacked)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  foreach(script postinst postrm)
    if(NOT EXISTS ${tree}/DEBIAN/${script})
      continue()
    endif()
    # Only CPack's own: ldconfig and the shell lines around it, so no script written for the package is lost.
    file(READ ${tree}/DEBIAN/${script} text)
    string(REGEX REPLACE "#![^\n]*|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|[ \t\n]" "" rest "${text}")
    if(NOT rest STREQUAL "")
      message(FATAL_ERROR "${deb}: its ${script} does more than call ldconfig:\n${text}")
    endif()
    file(REMOVE ${tree}/DEBIAN/${script})
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
