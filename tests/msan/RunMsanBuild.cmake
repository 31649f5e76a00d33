# Run with cmake -P by the test MemorySanitizer.CutFilesReadClean: configures and builds project/ with
# CLANG under MemorySanitizer in WORK_DIR, then reads cut files with it. Says SKIPPED where there is no
# clang++ or it cannot build with -fsanitize=memory.
if(NOT CLANG)
  message("SKIPPED: no clang++, which MemorySanitizer needs (clang)")
  return()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/msan/project -B ${WORK_DIR} -G ${GENERATOR}
                  -DCMAKE_CXX_COMPILER=${CLANG} -DCMAKE_BUILD_TYPE= -DMORVANE_SOURCE_DIR=${SOURCE_DIR}
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  message(FATAL_ERROR "configuring the MemorySanitizer build failed:\n${out}")
endif()
if(EXISTS ${WORK_DIR}/msan-unavailable)
  file(READ ${WORK_DIR}/msan-unavailable why)
  message("SKIPPED: ${why} (a clang with its MemorySanitizer runtime, libclang-rt-dev)")
  return()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --parallel 4
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  message(FATAL_ERROR "building under MemorySanitizer failed:\n${out}")
endif()
execute_process(COMMAND ${WORK_DIR}/read_cut_files ${WORK_DIR} RESULT_VARIABLE failed OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(failed)
  message(FATAL_ERROR "read_cut_files under MemorySanitizer exited ${failed}:\n${out}")
endif()
message("${out}")
