# `cmake --install` puts the image library, its headers and a package configuration under the prefix, so that
# another project can `find_package(morvane)` and link `morvane::image`; the viewer, when built, goes to bin/.
include(CMakePackageConfigHelpers)

set(MORVANE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/morvane)

install(TARGETS morvane_image EXPORT morvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
)
file(GLOB MORVANE_IMAGE_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/image/*.h)
install(FILES ${MORVANE_IMAGE_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/image)
install(EXPORT morvaneTargets NAMESPACE morvane:: DESTINATION ${MORVANE_PACKAGE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/morvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/morvaneConfig.cmake
  INSTALL_DESTINATION ${MORVANE_PACKAGE_DIR}
)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/morvaneConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/morvaneConfig.cmake ${PROJECT_BINARY_DIR}/morvaneConfigVersion.cmake
  DESTINATION ${MORVANE_PACKAGE_DIR}
)

if(TARGET morvane)
  install(TARGETS morvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
