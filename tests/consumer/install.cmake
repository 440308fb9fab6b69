# The steps the consumer tests share. kestrine_install_fresh installs the build tree BINARY_DIR
# into a fresh prefix ${work}/prefix (the work directory is emptied first).
function(kestrine_install_fresh work)
  file(REMOVE_RECURSE "${work}")
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${work}/prefix"
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(rc)
    message(FATAL_ERROR "install failed: ${rc}")
  endif()
endfunction()

# Runs a built consumer on ${work}/test.dat; it passes when it exits 0 printing "ok".
function(kestrine_run_consumer consumer work)
  execute_process(COMMAND "${consumer}" "${work}/test.dat" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(rc OR NOT out STREQUAL "ok\n")
    message(FATAL_ERROR "consumer failed: ${rc} ${out}")
  endif()
endfunction()
