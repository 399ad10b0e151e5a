# Runs the built tool to write one shell's completion script.
# cmake -DORV_COMMAND=[EMULATOR;...;]orvctl -DSHELL_NAME=bash -DOUTPUT=...
#       -P WriteCompletion.cmake
execute_process(COMMAND ${ORV_COMMAND} completion ${SHELL_NAME}
                OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${ORV_COMMAND} completion ${SHELL_NAME} failed (${rc}): ${err}")
endif()
file(SIZE ${OUTPUT}.tmp size)
if(size EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${ORV_COMMAND} completion ${SHELL_NAME} printed nothing")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
