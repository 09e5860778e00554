# Installs the build tree into a staging prefix, builds the consumer project
# against that prefix alone with find_package(reposadmin), and runs it.
#
#   cmake -DBUILD_DIR=... -DCONSUMER_DIR=... -DWORK_DIR=... -DCXX=... -DSANITIZE=ON|OFF -P run_consumer.cmake
foreach(var BUILD_DIR CONSUMER_DIR WORK_DIR CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_consumer: ${var} not given")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/package_support.cmake)
set(stage ${WORK_DIR}/stage)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${build})
stage_package(${BUILD_DIR} ${stage})

# Nothing of the source tree may be needed: the package alone must do.
foreach(header reposadmin/reposadmin.h reposadmin/repository_event_manager.h kvbase/kvb_string.h kvbase/kvb_datavar.h kvbase/kvb_export.h)
  if(NOT EXISTS ${stage}/include/${header})
    message(FATAL_ERROR "run_consumer: ${header} not installed")
  endif()
endforeach()

set(flags "")
if(SANITIZE)
  # A program that loads a sanitized library must carry the same runtime.
  set(flags "-fsanitize=address,undefined")
endif()
run("configure consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${build}
    -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_PREFIX_PATH=${stage}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    "-DCMAKE_CXX_FLAGS=${flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run("build consumer" ${CMAKE_COMMAND} --build ${build})
run("run consumer" ${build}/consumer ${WORK_DIR}/schema.txt ${WORK_DIR}/events.db)
message(STATUS "${last_output}")
