# Runs EXE with ARGS (a ;-list) and writes its standard output to OUT; fails when EXE fails.
execute_process(COMMAND ${EXE} ${ARGS} OUTPUT_FILE ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${EXE} ${ARGS} failed: ${result}")
endif()
