# Run with cmake -P: installs BUILD_DIR into WORK_DIR/prefix (emptied first), then configures, builds and runs
# the consumer in CONSUMER_DIR against that prefix alone.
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
# Only the fresh prefix may supply the package: no package registry, no system locations.
RunStep("configure" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumerBuild} -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
file(STRINGS ${consumerBuild}/CMakeCache.txt packageDir REGEX "^morvane_DIR:")
string(FIND "${packageDir}" "=${prefix}/" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the consumer found the package outside the fresh prefix: ${packageDir}")
endif()
RunStep("build" ${CMAKE_COMMAND} --build ${consumerBuild} --config ${CONFIG})
RunStep("run" ${consumerBuild}/morvane_consumer WORKING_DIRECTORY ${WORK_DIR})
