# `cmake --install` puts the image library and its public headers under the prefix, with a CMake package
# (find_package(morvane), target morvane::image) and a pkg-config module (morvane); the viewer, when built,
# goes to bin/. Both packages find the headers relative to where they lie, so any --prefix works.
include(CMakePackageConfigHelpers)

set(MORVANE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/morvane)

install(TARGETS morvane_image EXPORT morvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
)
install(FILES ${MORVANE_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/morvane/image)
install(EXPORT morvaneTargets NAMESPACE morvane:: DESTINATION ${MORVANE_PACKAGE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/morvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/morvaneConfig.cmake
  INSTALL_DESTINATION ${MORVANE_PACKAGE_DIR}
)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/morvaneConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/morvaneConfig.cmake ${PROJECT_BINARY_DIR}/morvaneConfigVersion.cmake
  DESTINATION ${MORVANE_PACKAGE_DIR}
)

# The module names the prefix by the way up from its own folder (lib/pkgconfig or lib/<multiarch>/pkgconfig).
set(MORVANE_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    message(FATAL_ERROR "CMAKE_INSTALL_${dir} must be relative to the prefix: ${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
file(RELATIVE_PATH MORVANE_PKGCONFIG_TO_PREFIX /prefix/${MORVANE_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" MORVANE_PKGCONFIG_TO_PREFIX "${MORVANE_PKGCONFIG_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/morvane.pc.in ${PROJECT_BINARY_DIR}/morvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/morvane.pc DESTINATION ${MORVANE_PKGCONFIG_DIR})

if(TARGET morvane)
  install(TARGETS morvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
