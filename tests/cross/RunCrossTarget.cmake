# One cross-target check, run by ctest as `cmake -P`: builds the checker with COMPILER and FLAGS (or takes
# EXECUTABLE), runs it under RUNNER over FIXTURES and a generated set, and compares its report with that of
# the native checker REFERENCE. Lists arrive separated by "|". Prints "SKIPPED:" when the compiler or
# runner is missing.
cmake_minimum_required(VERSION 3.21...3.25)

string(REPLACE "|" ";" fixtures "${FIXTURES}")
string(REPLACE "|" ";" flags "${FLAGS}")
string(REPLACE "|" ";" runner "${RUNNER}")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(report "${WORK_DIR}/report.txt")

set(use_wine OFF)
if(runner)
  list(POP_FRONT runner runner_name)
  find_program(runner_program NAMES ${runner_name} NO_CACHE)
  if(NOT runner_program)
    message("SKIPPED: cross.${NAME}: ${runner_name} is not installed")
    return()
  endif()
  if(runner_name STREQUAL "wine")
    set(use_wine ON)
  endif()
  list(PREPEND runner "${runner_program}")
endif()

if(EXECUTABLE)
  set(program "${EXECUTABLE}")
else()
  find_program(compiler NAMES ${COMPILER} NO_CACHE)
  if(NOT compiler)
    message("SKIPPED: cross.${NAME}: ${COMPILER} is not installed")
    return()
  endif()
  set(program "${WORK_DIR}/image_digest")
  if(use_wine)
    string(APPEND program ".exe")
  endif()
  # Every image source compiles on its own with only the repository root on the include path, and
  # warning-free: any warning fails the target.
  set(compile ${compiler} -std=c++20 -Wall -Wextra -Werror ${flags} -I${SOURCE_DIR})
  file(GLOB image_sources "${SOURCE_DIR}/image/*.cpp")
  execute_process(COMMAND ${compile} ${SOURCE_DIR}/tests/cross/image_digest.cpp ${image_sources} -o ${program}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cross.${NAME}: building the checker with ${compiler} failed:\n${output}")
  endif()
  if(TEXTURE_OBJECT)
    execute_process(COMMAND ${compile} -c ${SOURCE_DIR}/texture/texture.cpp -o ${WORK_DIR}/texture.o
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "cross.${NAME}: compiling texture/texture.cpp with ${compiler} failed:\n${output}")
    endif()
  endif()
endif()

set(command ${runner} ${program} ${report} ${WORK_DIR}/scratch ${fixtures})
if(use_wine)
  # A prefix of its own, no display and no installer dialogs; no pipe of ctest reaches wine or its
  # service processes, which are ended and waited for so nothing outlives the test.
  set(wine_env WINEPREFIX=${WORK_DIR}/wineprefix WINEDLLOVERRIDES=mscoree,mshtml= WINEDEBUG=-all)
  set(command ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ${wine_env} ${command})
  get_filename_component(wine_dir "${runner_program}" DIRECTORY)
  find_program(wineserver NAMES wineserver wineserver64 HINTS ${wine_dir} /usr/lib/wine NO_CACHE REQUIRED)
endif()
execute_process(COMMAND ${command}
  WORKING_DIRECTORY ${WORK_DIR}
  INPUT_FILE /dev/null OUTPUT_FILE ${WORK_DIR}/run.out ERROR_FILE ${WORK_DIR}/run.err
  TIMEOUT 240 RESULT_VARIABLE status)
if(use_wine)
  foreach(option -k -w)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${wine_env} ${wineserver} ${option}
      INPUT_FILE /dev/null OUTPUT_FILE ${WORK_DIR}/wineserver.out ERROR_FILE ${WORK_DIR}/wineserver.out)
  endforeach()
  file(REMOVE_RECURSE ${WORK_DIR}/wineprefix)
endif()
file(READ ${WORK_DIR}/run.err errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cross.${NAME}: the checker ended with ${status}:\n${errors}")
endif()

# The native report, made here rather than shared, so every target starts as soon as ctest has room.
set(native_report "${WORK_DIR}/native-report.txt")
execute_process(COMMAND ${REFERENCE} ${native_report} ${WORK_DIR}/native-scratch ${fixtures}
  INPUT_FILE /dev/null OUTPUT_FILE ${WORK_DIR}/native.out ERROR_FILE ${WORK_DIR}/native.out
  TIMEOUT 120 RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cross.${NAME}: the native checker ended with ${status}")
endif()

file(READ ${native_report} expected)
file(READ ${report} actual)
if(NOT actual STREQUAL expected)
  file(STRINGS ${native_report} expected_lines)
  file(STRINGS ${report} actual_lines)
  list(LENGTH expected_lines expected_count)
  list(LENGTH actual_lines actual_count)
  set(differences "")
  set(shown 0)
  foreach(index RANGE ${expected_count})
    if(index EQUAL expected_count OR shown EQUAL 20)
      break()
    endif()
    list(GET expected_lines ${index} want)
    set(got "(missing)")
    if(index LESS actual_count)
      list(GET actual_lines ${index} got)
    endif()
    if(NOT got STREQUAL want)
      string(APPEND differences "  native: ${want}\n  ${NAME}: ${got}\n")
      math(EXPR shown "${shown} + 1")
    endif()
  endforeach()
  message(FATAL_ERROR "cross.${NAME}: report differs from the native build's "
    "(${actual_count} lines, native ${expected_count}); first differences:\n${differences}")
endif()
file(STRINGS ${report} lines)
list(LENGTH lines count)
message("cross.${NAME}: all ${count} lines equal to the native build's")
