# `cmake --install` puts the image library and its public headers under the prefix, with a CMake package
# (find_package(morvane), target morvane::image) and a pkg-config module (morvane-image, alias morvane); the
# viewer, when built, goes to bin/ and its manual page to share/man/man1/, CHANGELOG.md to share/doc/morvane/.
# Both packages find the headers relative to where they lie, so any --prefix works. Each rule belongs to one
# component, one Debian package each (cmake/Package.cmake): morvane_runtime (the shared library),
# morvane_development (what building against it needs) and morvane_viewer; morvane_documentation is left out
# of the packages, which carry their documents in folders of their own names.
include(CMakePackageConfigHelpers)

set(MORVANE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/morvane)
include(${CMAKE_CURRENT_LIST_DIR}/InstallFolders.cmake)

# The versioned library and its soname link are what programs load; the bare .so link is only for linking.
# The static library, beside a shared one, is only for linking too.
install(TARGETS ${MORVANE_IMAGE_TARGETS} EXPORT morvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT morvane_development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT morvane_runtime NAMELINK_COMPONENT morvane_development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT morvane_runtime
)
# A stripping install (CPack's, `cmake --install --strip`) strips the static library as Debian's own package
# tools do: its debugging sections and compiler notes go, its symbol table stays.
if(TARGET morvane_image_static AND CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment --remove-section=.note
          --enable-deterministic-archives
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:morvane_image_static>\"
        RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR \"stripping $<TARGET_FILE_NAME:morvane_image_static> failed: \${result}\")
      endif()
    endif()" COMPONENT morvane_development)
endif()
install(FILES ${MORVANE_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/morvane/image
  COMPONENT morvane_development)
install(EXPORT morvaneTargets NAMESPACE morvane:: DESTINATION ${MORVANE_PACKAGE_DIR} COMPONENT morvane_development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/morvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/morvaneConfig.cmake
  INSTALL_DESTINATION ${MORVANE_PACKAGE_DIR}
)
# While the major version is 0, a new minor version may change what consumers write (0.2.0 did), so only the
# same minor version satisfies a request; from 1.0.0 on, the same major version.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(compatibility SameMinorVersion)
else()
  set(compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/morvaneConfigVersion.cmake COMPATIBILITY ${compatibility})
install(FILES ${PROJECT_BINARY_DIR}/morvaneConfig.cmake ${PROJECT_BINARY_DIR}/morvaneConfigVersion.cmake
  DESTINATION ${MORVANE_PACKAGE_DIR} COMPONENT morvane_development
)

# The module names the prefix by the way up from its own folder (lib/pkgconfig or lib/<multiarch>/pkgconfig),
# so an installed folder can move; configured for /usr, by the prefix itself.
set(MORVANE_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    message(FATAL_ERROR "CMAKE_INSTALL_${dir} must be relative to the prefix: ${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
file(RELATIVE_PATH MORVANE_PKGCONFIG_TO_PREFIX /prefix/${MORVANE_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" MORVANE_PKGCONFIG_TO_PREFIX "${MORVANE_PKGCONFIG_TO_PREFIX}")
set(MORVANE_PKGCONFIG_PREFIX "\${pcfiledir}/${MORVANE_PKGCONFIG_TO_PREFIX}")
# Under /usr (the Debian packages) pkg-config then recognises /usr/include and the multiarch library folder
# as the system's and leaves them out of the flags.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(MORVANE_PKGCONFIG_PREFIX /usr)
endif()
# A static link also needs the threads library (MORVANE_THREADS_LIBRARY).
set(MORVANE_PKGCONFIG_LIBS_PRIVATE)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(MORVANE_PKGCONFIG_LIBS_PRIVATE -lpthread)
endif()
# morvane-image is the module; morvane, its name before 0.2.0, stays as an alias that requires it.
foreach(module morvane-image morvane)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${module}.pc.in ${PROJECT_BINARY_DIR}/${module}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${module}.pc DESTINATION ${MORVANE_PKGCONFIG_DIR}
    COMPONENT morvane_development)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT morvane_documentation)

# Manual pages and the Debian packages' changelogs are installed compressed with `gzip -9n`: the most
# compression, and no file name or time in the header, so the same text always gives the same bytes.
find_program(MORVANE_GZIP gzip)
mark_as_advanced(MORVANE_GZIP)
# Writes OUTPUT, INPUT so compressed, at configure time; a change to INPUT configures again.
function(morvane_gzip input output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
  execute_process(COMMAND ${MORVANE_GZIP} -9n -c ${input} OUTPUT_FILE ${output} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${input} failed: ${result}")
  endif()
endfunction()

if(TARGET morvane)
  install(TARGETS morvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT morvane_viewer)
  set(manPage ${PROJECT_SOURCE_DIR}/doc/morvane.1)
  if(MORVANE_GZIP)
    morvane_gzip(${manPage} ${PROJECT_BINARY_DIR}/morvane.1.gz)
    set(manPage ${PROJECT_BINARY_DIR}/morvane.1.gz)
  endif()
  install(FILES ${manPage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT morvane_viewer)
endif()
# morvane-tga and its manual page go with the viewer, in the morvane package.
if(TARGET morvane_tga)
  install(TARGETS morvane_tga RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT morvane_viewer)
  set(manPage ${PROJECT_SOURCE_DIR}/doc/morvane-tga.1)
  if(MORVANE_GZIP)
    morvane_gzip(${manPage} ${PROJECT_BINARY_DIR}/morvane-tga.1.gz)
    set(manPage ${PROJECT_BINARY_DIR}/morvane-tga.1.gz)
  endif()
  install(FILES ${manPage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT morvane_viewer)
endif()

# What the rules above install, as one target to build before `cmake --install` (`make install` builds it
# alone, not the tests).
add_custom_target(morvane_installed)
add_dependencies(morvane_installed ${MORVANE_IMAGE_TARGETS})
foreach(program morvane morvane_tga)
  if(TARGET ${program})
    add_dependencies(morvane_installed ${program})
  endif()
endforeach()
