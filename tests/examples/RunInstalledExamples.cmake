# Run with cmake -P: installs BUILD_DIR into WORK_DIR/prefix (emptied first) and builds examples/ (in
# SOURCE_DIR) as a project of its own against that prefix alone, as C++17 with every warning an error, as a
# user would with `cmake -S examples -B ... -DCMAKE_PREFIX_PATH=...`; then runs one of its programs.
function(RunStep what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

RunStep("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})
RunStep("configuring the examples" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${build} -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_PREFIX_PATH=${prefix}
  "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
file(STRINGS ${build}/CMakeCache.txt packageDir REGEX "^morvane_DIR:")
string(FIND "${packageDir}" "=${prefix}/" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the examples found the package outside the fresh prefix: ${packageDir}")
endif()
file(READ ${build}/compile_commands.json commands)
if(NOT commands MATCHES "-std=c\\+\\+17" OR commands MATCHES "-std=(c|gnu)\\+\\+2")
  message(FATAL_ERROR "the examples are not compiled as C++17: ${commands}")
endif()
RunStep("building the examples" ${CMAKE_COMMAND} --build ${build} --config ${CONFIG})

# The program runs against the installed library (the build's run path leads to the prefix).
RunStep("running read_texture" ${build}/morvane_example_read_texture texture.tga WORKING_DIRECTORY ${SOURCE_DIR}/sample)
if(NOT output STREQUAL "texture.tga: 128 x 128, 3 channels\n")
  message(FATAL_ERROR "read_texture against the installed library printed: ${output}")
endif()
