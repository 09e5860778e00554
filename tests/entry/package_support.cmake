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

# The compiler and linker flags that pkg-config gives for reposadmin when it
# sees the staged package alone; in out_flags, a list. Also checks that the
# file names the library, the headers and a version.
function(staged_pkg_config_flags stage out_flags)
  find_program(PKG_CONFIG pkg-config REQUIRED)
  file(GLOB pc_dirs ${stage}/lib*/pkgconfig ${stage}/lib/*/pkgconfig)
  list(JOIN pc_dirs ":" pc_path)
  set(ENV{PKG_CONFIG_LIBDIR} "${pc_path}")
  set(ENV{PKG_CONFIG_PATH} "")
  run("pkg-config" ${PKG_CONFIG} --cflags --libs reposadmin)
  string(STRIP "${last_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  if(NOT flags MATCHES "-lreposadmin" OR NOT flags MATCHES "-I")
    message(FATAL_ERROR "pkg-config gives no library or include folder: ${flags}")
  endif()
  run("pkg-config version" ${PKG_CONFIG} --modversion reposadmin)
  string(STRIP "${last_output}" version)
  if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "pkg-config gives the version \"${version}\"")
  endif()
  # A program finds the library where the package put it.
  string(REGEX MATCH "-L[^;]+" libdir "${flags}")
  string(SUBSTRING "${libdir}" 2 -1 libdir)
  list(APPEND flags -Wl,-rpath,${libdir})
  if(SANITIZE)
    # A program that loads a sanitized library must carry the same runtime.
    list(APPEND flags -fsanitize=address,undefined)
  endif()
  set(${out_flags} ${flags} PARENT_SCOPE)
endfunction()

# For the scripts that build against the package: checks that the caller
# gave each variable named, stages the build tree BUILD_DIR into
# WORK_DIR/stage and sets stage and pc_flags (staged_pkg_config_flags) in
# the caller's scope.
macro(stage_for_pkg_config script)
  foreach(var ${ARGN})
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "${script}: ${var} not given")
    endif()
  endforeach()
  set(stage ${WORK_DIR}/stage)
  stage_package(${BUILD_DIR} ${stage})
  staged_pkg_config_flags(${stage} pc_flags)
endmacro()
