# RunStep(WHAT COMMAND...), for the cmake -P scripts here: runs COMMAND, fails naming WHAT with its output
# when it fails, and leaves what it printed (standard output and error together) in `output`.
function(RunStep what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()
