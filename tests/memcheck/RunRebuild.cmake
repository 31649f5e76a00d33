# Run with cmake -P: `make run` and then `make test` in one build folder on a machine that gets valgrind
# in between. Configures SOURCE_DIR in WORK_DIR (emptied first) with the Makefile's parts for `make run`
# and a valgrind header folder that is still empty, builds the viewer alone, puts valgrind's headers
# (from HEADER_DIR) in that folder, configures again with the parts for `make test` and builds again:
# the image code must then be built anew, with memcheck's client requests.
cmake_minimum_required(VERSION 3.19...3.25)

function(RunStep what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

# The -D options the Makefile's variable `name` holds.
function(MakefileParts name out)
  file(STRINGS ${SOURCE_DIR}/Makefile line REGEX "^${name} *:=")
  if(NOT line)
    message(FATAL_ERROR "the Makefile sets no ${name}")
  endif()
  string(REGEX REPLACE "^${name} *:= *" "" line "${line}")
  separate_arguments(parts UNIX_COMMAND "${line}")
  set(${out} ${parts} PARENT_SCOPE)
endfunction()

# The object file of image/pixel_buffer.cpp and a digest of it.
function(PixelBufferObject out)
  file(GLOB_RECURSE objects ${WORK_DIR}/build/CMakeFiles/morvane_image_objects.dir/*pixel_buffer.cpp.o*)
  list(FILTER objects EXCLUDE REGEX "\\.d$")
  list(LENGTH objects count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "not one object of image/pixel_buffer.cpp: ${objects}")
  endif()
  file(MD5 ${objects} digest)
  set(${out} ${digest} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(headers ${WORK_DIR}/include)
file(MAKE_DIRECTORY ${headers})
set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DMORVANE_VALGRIND_INCLUDE_DIR=${headers})

MakefileParts(VIEWER_ONLY run_parts)
RunStep("configuring as make run does" ${configure} ${run_parts})
if(NOT output MATCHES "no valgrind/memcheck.h")
  message(FATAL_ERROR "the first configure found valgrind's header in an empty folder:\n${output}")
endif()
RunStep("building the viewer" ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target morvane -j 4)
PixelBufferObject(before)

file(COPY ${HEADER_DIR}/valgrind/memcheck.h ${HEADER_DIR}/valgrind/valgrind.h DESTINATION ${headers}/valgrind)

MakefileParts(ALL_PARTS test_parts)
# The tests, benchmarks and fuzz targets need not be built for this: only their parts are configured.
RunStep("configuring as make test does" ${configure} ${test_parts})
if(NOT output MATCHES "tells memcheck which pages are zero")
  message(FATAL_ERROR "the second configure did not find valgrind's header in ${headers}:\n${output}")
endif()
RunStep("building the viewer again" ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target morvane -j 4)
PixelBufferObject(after)
if(before STREQUAL after)
  message(FATAL_ERROR "image/pixel_buffer.cpp was not built again once valgrind's header was there")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
