# Runs one script through the driver and through the reference interpreter
# in the same folder and fails when the standard outputs or exit codes differ.
#   cmake -DDRIVER=... -DREFERENCE=... -DSCRIPT=name.lua -DDIR=... -DOUT=... -P compare.cmake
execute_process(COMMAND ${DRIVER} ${SCRIPT} WORKING_DIRECTORY ${DIR}
                OUTPUT_FILE ${OUT}.minilua ERROR_VARIABLE err1 RESULT_VARIABLE rc1)
execute_process(COMMAND ${REFERENCE} ${SCRIPT} WORKING_DIRECTORY ${DIR}
                OUTPUT_FILE ${OUT}.reference ERROR_VARIABLE err2 RESULT_VARIABLE rc2)
file(READ ${OUT}.minilua out1)
file(READ ${OUT}.reference out2)
if(NOT rc1 STREQUAL rc2 OR NOT out1 STREQUAL out2)
  execute_process(COMMAND diff -u ${OUT}.reference ${OUT}.minilua OUTPUT_VARIABLE d)
  message(FATAL_ERROR "${SCRIPT}: output differs from the reference (exit ${rc1} vs ${rc2})\n"
                      "minilua stderr: ${err1}\nreference stderr: ${err2}\n${d}")
endif()
