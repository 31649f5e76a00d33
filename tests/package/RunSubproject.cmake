# Run with cmake -P: builds the parent project in PARENT_DIR, which takes this project (SOURCE_DIR) into its own
# build the WAY given (FetchContent or add_subdirectory), in WORK_DIR (emptied first), and fails when the
# project shows itself in the parent's build: lines in its configure output, a build type or BUILD_SHARED_LIBS
# in its cache, tests in its ctest, CPack or anything installed by its `cmake --install`, headers other than
# the public ones reachable through morvane::image. The parent's configure itself checks its cache, variables
# and plain library. With CHECK_PARTS, the project's parts are also turned on in another configure (with
# CLANG, once more under the sanitizers, for the fuzz targets), where every target must carry the morvane
# prefix and the parent's own `bench` target must not collide.
cmake_minimum_required(VERSION 3.19...3.25)

include(${CMAKE_CURRENT_LIST_DIR}/RunStep.cmake)

# The lines the parts print in a build of their own (Parts.cmake, tests/gl).
set(status_lines "(^|\n)-- (Viewer|Tests|GL and window tests|Benchmarks|Fuzz targets): ")

# ConfigureParent(BUILD_FOLDER ARG...): configures the parent and checks its output for the parts' lines.
function(ConfigureParent build)
  RunStep("configuring the parent (${WAY}) in ${build}" ${CMAKE_COMMAND} -S ${PARENT_DIR} -B ${build}
    -G ${GENERATOR} -DWAY=${WAY} -DMORVANE_SOURCE=${SOURCE_DIR} ${ARGN})
  if(output MATCHES "${status_lines}[^\n]*")
    message(FATAL_ERROR "the project's lines are in the parent's configure output: ${CMAKE_MATCH_0}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)
ConfigureParent(${build} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)

file(STRINGS ${build}/CMakeCache.txt cache)
list(FILTER cache INCLUDE REGEX "^(BUILD_SHARED_LIBS|CMAKE_BUILD_TYPE):")
if(NOT cache STREQUAL "CMAKE_BUILD_TYPE:STRING=")
  message(FATAL_ERROR "the parent chose no build type and no BUILD_SHARED_LIBS, its cache says: ${cache}")
endif()
if(EXISTS ${build}/CPackConfig.cmake)
  message(FATAL_ERROR "the project brought CPack into the parent's build")
endif()

RunStep("building the parent" ${CMAKE_COMMAND} --build ${build})

# ctest lists the parent's one test and nothing else, and it passes: the consumer program against morvane::image.
RunStep("listing the parent's tests" ${CMAKE_CTEST_COMMAND} --test-dir ${build} -N)
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" tests "${output}")
if(NOT tests MATCHES "^Test +#1: parent.program_runs$")
  message(FATAL_ERROR "the parent's ctest lists other tests than its own: ${tests}")
endif()
RunStep("running the parent's test" ${CMAKE_CTEST_COMMAND} --test-dir ${build} --output-on-failure)

# The parent's `cmake --install` installs its program and nothing of the project's.
RunStep("installing the parent" ${CMAKE_COMMAND} --install ${build} --prefix ${WORK_DIR}/prefix)
file(GLOB_RECURSE installed RELATIVE ${WORK_DIR}/prefix ${WORK_DIR}/prefix/*)
if(NOT installed STREQUAL "bin/parent_program")
  message(FATAL_ERROR "the parent's install holds more than its program: ${installed}")
endif()

# With the flags the parent's program is compiled with, the public headers are reachable, both ways of naming
# them, and nothing else of this tree is.
file(READ ${build}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(flags)
foreach(index RANGE ${last})
  string(JSON file GET "${commands}" ${index} file)
  if(file MATCHES "consumer/main.cpp$")
    string(JSON command GET "${commands}" ${index} command)
    separate_arguments(command UNIX_COMMAND "${command}")
    list(FILTER command INCLUDE REGEX "^-(I|isystem|std=)")
    set(flags ${command})
  endif()
endforeach()
if(NOT flags MATCHES "-I")
  message(FATAL_ERROR "no include flags found for the parent's program in ${build}/compile_commands.json")
endif()
foreach(header "image/tga.h" "image/tga_types.h" "image/tga_reader.h" "image/pixel_ops.h" "image/pixel_buffer.h"
               "image/version.h" "<morvane/image/tga.h>" "<morvane/image/tga_types.h>" "<morvane/image/tga_reader.h>"
               "<morvane/image/version.h>"
               "image/pixel_swap.h" "image/tga_rle.h" "viewer/viewer.h" "texture/texture.h"
               "tests/support/tga_writer.h" "tests/support/tga_reference.h")
  if(header MATCHES "^<")
    set(line "#include ${header}")
  else()
    set(line "#include \"${header}\"")
  endif()
  file(WRITE ${WORK_DIR}/probe.cpp "${line}\n")
  execute_process(COMMAND ${CXX_COMPILER} ${flags} -fsyntax-only ${WORK_DIR}/probe.cpp
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(public OFF)
  if(header MATCHES "(tga|tga_types|tga_reader|pixel_ops|pixel_buffer|version)\\.h")
    set(public ON)
  endif()
  if(public AND NOT result EQUAL 0)
    message(FATAL_ERROR "${line} fails through morvane::image (${flags}):\n${output}")
  elseif(NOT public AND result EQUAL 0)
    message(FATAL_ERROR "${line} is reachable through morvane::image (${flags})")
  endif()
endforeach()

if(CHECK_PARTS)
  set(parts -DMORVANE_VIEWER=AUTO -DMORVANE_TESTS=AUTO -DMORVANE_BENCH=AUTO -DCHECK_TARGET_NAMES=ON)
  # What this build has the packages for is what the parent's must build.
  set(expected morvane_image_tests)
  if(WITH_VIEWER)
    list(APPEND expected morvane)
  endif()
  if(WITH_BENCH)
    list(APPEND expected morvane_bench)
  endif()
  list(JOIN expected "," expected)
  ConfigureParent(${WORK_DIR}/parts -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${parts} -DEXPECTED_TARGETS=${expected})
  string(REGEX MATCH "The project's targets: [^\n]*" targets "${output}")
  message("${targets}")
  if(CLANG)
    ConfigureParent(${WORK_DIR}/parts-sanitized -DCMAKE_CXX_COMPILER=${CLANG} ${parts}
      -DMORVANE_SANITIZE=ON -DMORVANE_FUZZ=AUTO -DEXPECTED_TARGETS=morvane_image_tests)
    string(REGEX MATCH "The project's targets: [^\n]*" targets "${output}")
    message("Under the sanitizers: ${targets}")
  endif()
endif()
