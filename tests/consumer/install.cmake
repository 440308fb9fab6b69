# Installs the build tree BINARY_DIR into a fresh prefix ${work}/prefix (the work directory is
# emptied first).
function(kestrine_install_fresh work)
  file(REMOVE_RECURSE "${work}")
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${work}/prefix"
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(rc)
    message(FATAL_ERROR "install failed: ${rc}")
  endif()
endfunction()
