# applet-probe.exe under Wine, given a scripted conversation on its input:
# initialize without callbacks, a null message, an unknown message, finalize
# and the release of a null reply; its answers must be the expected lines.
# Usage: cmake -DPROBE=... -DDLL=... -DINPUT=... -DEXPECTED=... -P probe_conversation.cmake
execute_process(COMMAND wine ${PROBE} ${DLL} INPUT_FILE ${INPUT} OUTPUT_VARIABLE said
                RESULT_VARIABLE result TIMEOUT 60)
file(READ ${EXPECTED} expected)
if(NOT result EQUAL 0 OR NOT said STREQUAL expected)
  message(FATAL_ERROR "applet-probe.exe (exit ${result}) said:\n${said}\nexpected:\n${expected}")
endif()
