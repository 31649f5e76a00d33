# `cpack -G DEB` (what `make package` runs) makes three Debian packages of what `cmake --install` puts under
# the prefix, one per install component (cmake/Install.cmake); configure with -DCMAKE_INSTALL_PREFIX=/usr:
#   libmorvane-image0.3   the shared library (named after its soname, libmorvane_image.so.0.3, so that one
#                         of another ABI installs beside it)
#   libmorvane-image-dev  the headers, the .so link, the static library, the CMake package and the pkg-config
#                         module
#   morvane               the viewer, morvane-tga and their manual pages
# Each also gets /usr/share/doc/<package>/copyright, changelog.gz and CHANGELOG.md, which only the packages
# install there.
set(MORVANE_MAINTAINER "Morvane developers <morvane@example.org>" CACHE STRING
  "Maintainer of the Debian packages, as \"Name <address>\"")

# Each install component and the package it makes.
set(debianPackages morvane_development libmorvane-image-dev)
get_target_property(libraryType morvane_image TYPE)
if(libraryType STREQUAL "SHARED_LIBRARY")
  get_target_property(soversion morvane_image SOVERSION)
  list(APPEND debianPackages morvane_runtime libmorvane-image${soversion})
endif()
if(TARGET morvane)
  list(APPEND debianPackages morvane_viewer morvane)
endif()

# The packages' documents. copyright, in Debian's machine-readable format, takes its notice and licence
# text from LICENSE.
set(debianDir ${PROJECT_BINARY_DIR}/debian)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(Permission .*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the permission notice")
endif()
set(MORVANE_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n" "\n.\n" MORVANE_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " MORVANE_LICENSE_TEXT " ${MORVANE_LICENSE_TEXT}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${debianDir}/copyright @ONLY)
set(debianDocs ${debianDir}/copyright ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

# changelog, that of a native package: its newest entry must be this version's.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^morvane \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.in: the newest entry is not for ${PROJECT_VERSION}: ${newest}")
endif()
# CHANGELOG.md, which the packages carry too, must have this version's entry as well: its newest released
# one, below the Unreleased section that gathers what the next version brings.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md newest REGEX "^## [0-9]" LIMIT_COUNT 1)
if(NOT newest MATCHES "^## ${PROJECT_VERSION} ")
  message(FATAL_ERROR "CHANGELOG.md: the newest entry is not for ${PROJECT_VERSION}: ${newest}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${debianDir}/changelog @ONLY)
if(MORVANE_GZIP)
  morvane_gzip(${debianDir}/changelog ${debianDir}/changelog.gz)
  list(APPEND debianDocs ${debianDir}/changelog.gz)
endif()

set(CPACK_PACKAGE_NAME morvane)
set(CPACK_PACKAGE_VENDOR "The Morvane developers")
set(CPACK_PACKAGE_CONTACT "${MORVANE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Each package's description starts with its own synopsis; a project-wide summary would go before it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# CPack makes every entry root's; folders are 755 whatever the umask, control files 644 and scripts 755.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Library dependencies are read from the binaries; programs built against the library get
# "libmorvane-image0.3 (>= this version)" from its shlibs file.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# Extended descriptions: lines of at most 79 characters, to which CPack adds a leading space.
set(libraryAbout "Morvane's image library reads TGA 2.0 files, uncompressed or run-length
encoded, with 8-, 24- or 32-bit pixels, into plain pixel buffers. It also
reverses row order, removes one channel from every pixel and converts RGB or
RGBA pixels to luminance with the caller's weights.")

set(CPACK_DEBIAN_MORVANE_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_MORVANE_RUNTIME_DESCRIPTION "TGA image reader and pixel operations for C++ (shared library)
${libraryAbout}

This package holds the shared library.")
# ldconfig runs through libc's trigger, once for all the libraries dpkg installs together.
set(CPACK_DEBIAN_MORVANE_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
# CPack also gives that package a postinst and postrm calling ldconfig themselves; they come out again
# once the packages are made.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianLdconfigTrigger.cmake)

set(CPACK_DEBIAN_MORVANE_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_MORVANE_DEVELOPMENT_DESCRIPTION "TGA image reader and pixel operations for C++ (development files)
${libraryAbout}

This package holds what building against it needs: the headers in
/usr/include/morvane/image, the libmorvane_image.so link, the static library
libmorvane_image.a for programs linked with -static, the CMake package
(find_package(morvane), targets morvane::image, the shared library, and
morvane::image_static) and the pkg-config module (morvane-image).")
if(libraryType STREQUAL "SHARED_LIBRARY")
  set(CPACK_COMPONENT_MORVANE_DEVELOPMENT_DEPENDS morvane_runtime)
endif()

set(CPACK_DEBIAN_MORVANE_VIEWER_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_MORVANE_VIEWER_DESCRIPTION "small OpenGL viewer for one TGA texture
morvane opens a 600 x 600 window and shows texture.tga, read from the folder
it is started in, on a square in the middle of a black background, redrawn
frame after frame. It reads TGA 2.0 files, uncompressed or run-length encoded,
with 8-, 24- or 32-bit pixels. A missing or unreadable texture.tga leaves a
plain white square.
.
morvane-tga, a command-line tool beside it, tells why a TGA file is refused
or shown wrongly, and rewrites any TGA file as one the viewer shows upright.")
# Mesa's drivers are loaded at run time, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_MORVANE_VIEWER_PACKAGE_DEPENDS libgl1-mesa-dri)

set(CPACK_COMPONENTS_ALL)
while(debianPackages)
  list(POP_FRONT debianPackages component package)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  install(FILES ${debianDocs} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endwhile()
include(CPack)
