# What the tests of the installed package share: a run of one command that
# stops the test at its first failure, and a staged install of the build tree.

# Runs the command; fails the test with its output when it exits non-zero.
# Leaves its standard output in last_output and its standard error in
# last_error.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc})\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok")
  set(last_output "${out}" PARENT_SCOPE)
  set(last_error "${err}" PARENT_SCOPE)
endfunction()

# Installs the build tree into an empty folder stage.
function(stage_package build_dir stage)
  file(REMOVE_RECURSE ${stage})
  run("install" ${CMAKE_COMMAND} --install ${build_dir} --prefix ${stage})
endfunction()
