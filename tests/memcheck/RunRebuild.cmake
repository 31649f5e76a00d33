# Run with cmake -P: `make run` and then `make test` in one build folder on a machine that gets valgrind
# in between. Configures SOURCE_DIR in WORK_DIR (emptied first) with the Makefile's parts for `make run`
# and a valgrind header folder that is still empty, builds the viewer alone, puts valgrind's headers
# (from HEADER_DIR) in that folder, configures again with the parts for `make test` and builds again:
# the image code must then be built anew, with memcheck's client requests.
cmake_minimum_required(VERSION 3.19...3.25)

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

# The object file of image/pixel_memory.cpp and a digest of it.
function(PixelMemoryObject out)
  file(GLOB_RECURSE objects ${WORK_DIR}/build/CMakeFiles/morvane_image_objects.dir/*pixel_memory.cpp.o*)
  list(FILTER objects EXCLUDE REGEX "\\.d$")
  list(LENGTH objects count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "not one object of image/pixel_memory.cpp: ${objects}")
  endif()
  file(MD5 ${objects} digest)
  set(${out} ${digest} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(headers ${WORK_DIR}/include)
file(MAKE_DIRECTORY ${headers})

# Configures with the parts of the Makefile's variable `parts`, whose output must match `expected`, then
# builds the viewer; `digest` is set to that of image/pixel_memory.cpp's object.
function(ConfigureAndBuildViewer parts expected digest)
  MakefileParts(${parts} options)
  foreach(step configure build)
    if(step STREQUAL "configure")
      set(command ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
        -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DMORVANE_VALGRIND_INCLUDE_DIR=${headers} ${options})
    else()
      set(command ${CMAKE_COMMAND} --build ${WORK_DIR}/build --target morvane -j 4)
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${step} with the parts of ${parts} failed (${result}):\n${output}")
    endif()
    if(step STREQUAL "configure" AND NOT output MATCHES "${expected}")
      message(FATAL_ERROR "configuring with the parts of ${parts}: no \"${expected}\" in\n${output}")
    endif()
  endforeach()
  PixelMemoryObject(object)
  set(${digest} ${object} PARENT_SCOPE)
endfunction()

# make run, on a machine without valgrind yet.
ConfigureAndBuildViewer(VIEWER_ONLY "no valgrind/memcheck.h" before)
# valgrind installed, then make test (its tests, benchmarks and fuzz targets need not be built for this).
file(COPY ${HEADER_DIR}/valgrind/memcheck.h ${HEADER_DIR}/valgrind/valgrind.h DESTINATION ${headers}/valgrind)
ConfigureAndBuildViewer(ALL_PARTS "tells memcheck which pages are zero" after)
if(before STREQUAL after)
  message(FATAL_ERROR "image/pixel_memory.cpp was not built again once valgrind's header was there")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
