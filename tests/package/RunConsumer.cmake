# Run with cmake -P: installs BUILD_DIR into WORK_DIR/prefix (emptied first), a prefix the build was not
# configured for, then builds and runs the consumer in CONSUMER_DIR against that prefix alone: with CMake's
# find_package (and an older minor version asked for must be refused), with `CXX -std=c++17 main.cpp
# $(pkg-config --cflags --libs morvane-image)` and through the alias module morvane, and as a program on a
# system-wide install would be built: the prefix's include folder standing for /usr/include. Then the example
# programs (EXAMPLES_DIR) the same way as a project of their own, every warning an error, and one of them runs
# on SAMPLE.
function(RunStep what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed: ${result}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(consumerBuild ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

RunStep("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})
# Only public headers are installed, in include/morvane/image/.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
list(SORT headers)
if(NOT headers STREQUAL "morvane/image/pixel_buffer.h;morvane/image/pixel_buffer_types.h;morvane/image/pixel_ops.h;morvane/image/tga.h;morvane/image/tga_reader.h;morvane/image/tga_types.h;morvane/image/version.h")
  message(FATAL_ERROR "installed headers are not the public ones: ${headers}")
endif()

# BuildAgainstPrefix(WHAT SOURCE BUILD ARG...): configures the project in SOURCE with find_package, which only
# the fresh prefix may supply (no package registry, no system locations), and builds it. The project asks
# for C++17; the package must not raise that.
function(BuildAgainstPrefix what source build)
  RunStep("configuring ${what}" ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON ${ARGN})
  file(STRINGS ${build}/CMakeCache.txt packageDir REGEX "^morvane_DIR:")
  string(FIND "${packageDir}" "=${prefix}/" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what} found the package outside the fresh prefix: ${packageDir}")
  endif()
  file(READ ${build}/compile_commands.json commands)
  if(NOT commands MATCHES "-std=c\\+\\+17" OR commands MATCHES "-std=(c|gnu)\\+\\+2")
    message(FATAL_ERROR "${what} is not compiled as C++17: ${commands}")
  endif()
  RunStep("building ${what}" ${CMAKE_COMMAND} --build ${build} --config ${CONFIG})
endfunction()

BuildAgainstPrefix("the consumer" ${CONSUMER_DIR} ${consumerBuild})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/old-version -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DMORVANE_WANTED=0.2
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(result EQUAL 0)
  message(FATAL_ERROR "find_package(morvane 0.2) accepted this version, whose consumers must change their calls")
endif()
RunStep("run" ${consumerBuild}/morvane_consumer WORKING_DIRECTORY ${WORK_DIR})

# pkg-config, reading this prefix's modules only: the module and its alias.
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
foreach(module morvane-image morvane)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${module}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config does not find ${module} in ${prefix}: ${result}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  RunStep("pkg-config ${module} build" ${CXX_COMPILER} -std=c++17 -Wall -Wextra -DMORVANE_INSTALLED_CONSUMER
    ${CONSUMER_DIR}/main.cpp ${flags}
    -o ${WORK_DIR}/pkgconfig_consumer)
  RunStep("pkg-config ${module} run" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR}
    ${WORK_DIR}/pkgconfig_consumer WORKING_DIRECTORY ${WORK_DIR})
endforeach()

# <morvane/image/tga_reader.h> with no include flag but the prefix's include folder, which /usr/include is
# for the Debian packages.
RunStep("prefixed-include build" ${CXX_COMPILER} -std=c++17 -Wall -Wextra -DMORVANE_INSTALLED_CONSUMER
  ${CONSUMER_DIR}/main.cpp -I${prefix}/include -L${prefix}/${LIBDIR} -lmorvane_image -o ${WORK_DIR}/prefixed_consumer)
RunStep("prefixed-include run" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR} ${WORK_DIR}/prefixed_consumer
  WORKING_DIRECTORY ${WORK_DIR})

# Beside the shared library, the static one: find_package offers the shared library first (the consumer above
# loads it), and the static one as morvane::image_static, and a program linked with -static against the prefix
# runs with no library path at all.
if(EXISTS ${prefix}/${LIBDIR}/libmorvane_image.so)
  # A program loads the library by its SONAME, which changes with every version that may break the ABI:
  # each minor version of VERSION while the major is 0, each major version from 1.0.0 on.
  if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.")
    message(FATAL_ERROR "VERSION is not MAJOR.MINOR.PATCH: ${VERSION}")
  endif()
  if(CMAKE_MATCH_1 EQUAL 0)
    set(soname libmorvane_image.so.0.${CMAKE_MATCH_2})
  else()
    set(soname libmorvane_image.so.${CMAKE_MATCH_1})
  endif()
  if(NOT IS_SYMLINK ${prefix}/${LIBDIR}/${soname})
    message(FATAL_ERROR "the prefix has no ${soname} link to the shared library")
  endif()
  function(NeedsSharedLibrary program expected)
    file(STRINGS ${program} needed REGEX "libmorvane_image\\.so")
    list(FIND needed ${soname} at)
    if(expected AND NOT needed)
      message(FATAL_ERROR "${program} does not load the shared library")
    elseif(expected AND at EQUAL -1)
      message(FATAL_ERROR "${program} loads the shared library as ${needed}, not by its SONAME ${soname}")
    elseif(NOT expected AND needed)
      message(FATAL_ERROR "${program} loads the shared library, where it should have the static one linked in")
    endif()
  endfunction()
  NeedsSharedLibrary(${consumerBuild}/morvane_consumer ON)
  BuildAgainstPrefix("the consumer of morvane::image_static" ${CONSUMER_DIR} ${WORK_DIR}/static-build
    -DMORVANE_TARGET=morvane::image_static)
  NeedsSharedLibrary(${WORK_DIR}/static-build/morvane_consumer OFF)
  RunStep("run of the consumer of morvane::image_static" ${WORK_DIR}/static-build/morvane_consumer
    WORKING_DIRECTORY ${WORK_DIR})
  # The module's static flags name what the static library needs beside it (the threads library, where libc
  # lacks it).
  execute_process(COMMAND ${PKG_CONFIG} --static --cflags --libs morvane-image
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config --static does not find morvane-image in ${prefix}: ${result}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  RunStep("-static build" ${CXX_COMPILER} -std=c++17 -Wall -Wextra -DMORVANE_INSTALLED_CONSUMER -static
    ${CONSUMER_DIR}/main.cpp ${flags} -o ${WORK_DIR}/static_consumer)
  NeedsSharedLibrary(${WORK_DIR}/static_consumer OFF)
  RunStep("-static run" ${WORK_DIR}/static_consumer WORKING_DIRECTORY ${WORK_DIR})
endif()

# The examples, as `cmake -S examples -B ... -DCMAKE_PREFIX_PATH=...` builds them; their programs run against
# the installed library, which the build's run path names.
BuildAgainstPrefix("the examples" ${EXAMPLES_DIR} ${WORK_DIR}/examples "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror")
execute_process(COMMAND ${WORK_DIR}/examples/morvane_example_read_texture ${SAMPLE} RESULT_VARIABLE result
  OUTPUT_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "${SAMPLE}: 128 x 128, 3 channels\n")
  message(FATAL_ERROR "read_texture against the installed library exits with ${result}, printing: ${output}")
endif()
