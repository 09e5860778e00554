# The getting-started program, built the way a reader builds it: against a
# staged install of the build tree, found through pkg-config alone. It runs
# on every road (a SQLite file opened directly, the same through the
# connectivity layer, PostgreSQL through ODBC at REPOS_TEST_PG_DSN) with no
# logging configured and must write nothing to standard error; a failing
# call writes its one record.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -DSANITIZE=ON|OFF -P run_getting_started.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../entry/package_support.cmake)
stage_for_pkg_config(run_getting_started BUILD_DIR SOURCE_DIR WORK_DIR CXX)

set(program ${WORK_DIR}/getting_started)
run("build getting_started" ${CXX} -std=c++20 -Wall -Wextra -Werror
    ${SOURCE_DIR}/examples/getting_started.cpp ${pc_flags} -o ${program})

# No logging configured: the library's defaults alone.
set(quiet ${CMAKE_COMMAND} -E env --unset=LOG_LEVEL --unset=KV_CONFIG_FILE --unset=KVEXEC_HOME)
if(NOT DEFINED ENV{REPOS_TEST_PG_DSN} OR "$ENV{REPOS_TEST_PG_DSN}" STREQUAL "")
  message(FATAL_ERROR "REPOS_TEST_PG_DSN names no test server (run through tools/run_tests.sh)")
endif()
set(dsn "$ENV{REPOS_TEST_PG_DSN}")
if(NOT dsn MATCHES "=")
  set(dsn "DSN=${dsn};")
endif()
string(RANDOM LENGTH 6 ALPHABET ABCDEFGHIJKLMNOPQRSTUVWXYZ tag)
foreach(road file layer server)
  if(road STREQUAL "server")
    set(args server "${dsn}" "GS${tag}_")
  else()
    set(args ${road} ${WORK_DIR}/${road}.db)
  endif()
  run("getting_started ${road}" ${quiet} ${program} ${args})
  if(NOT last_error STREQUAL "")
    message(FATAL_ERROR "getting_started ${road} wrote to standard error:\n${last_error}")
  endif()
  foreach(step "repository" "imported as job" "uses Rule \"Email present\"; Database \"crm.db\"; Table \"CUSTOMER\";"
               "event 1: Quality/Copies/Customers created from importer")
    if(NOT last_output MATCHES "${road}: [^\n]*${step}")
      message(FATAL_ERROR "getting_started ${road}: no line with \"${step}\":\n${last_output}")
    endif()
  endforeach()
  message(STATUS "${last_output}")
endforeach()

# A failing call: a file in a folder that does not exist. The library logs
# the failure once (a record names its logger in brackets); the program adds
# its own line.
execute_process(COMMAND ${quiet} ${program} layer ${WORK_DIR}/missing/folder/first.db
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "(^|\n)\\[KV[^\n]*" records "${err}")
list(LENGTH records count)
if(rc EQUAL 0 OR NOT count EQUAL 1 OR NOT err MATCHES "getting_started: creating the repository failed")
  message(FATAL_ERROR "a failed create: exit ${rc}, ${count} records on standard error:\n${err}")
endif()
message(STATUS "a failed create logs one record: ok")
