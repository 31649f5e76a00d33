# Run with cmake -P: compiles global_names.cpp (CXX, with SOURCE_DIR on the include path) twice: as it is,
# which must succeed, and with the viewer's header added, which must fail.
cmake_minimum_required(VERSION 3.16...3.25)

set(compile ${CXX} -std=c++20 -fsyntax-only -I${SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/global_names.cpp)
execute_process(COMMAND ${compile} RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "image/tga.h declares a name of the library outside morvane:\n${errors}")
endif()
execute_process(COMMAND ${compile} -DVIEWER_HEADER RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(result EQUAL 0)
  message(FATAL_ERROR "the check did not catch the viewer's global names")
endif()
