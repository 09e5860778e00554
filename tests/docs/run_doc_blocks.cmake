# Compiles every C++ block of README.md and docs/*.md against a staged
# install of the build tree (tests/docs/check_doc_blocks.sh says how).
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -DSANITIZE=ON|OFF -P run_doc_blocks.cmake
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_doc_blocks: ${var} not given")
  endif()
endforeach()
include(${SOURCE_DIR}/tests/entry/package_support.cmake)

set(stage ${WORK_DIR}/stage)
stage_package(${BUILD_DIR} ${stage})
staged_pkg_config_flags(${stage} flags)
file(GLOB pages ${SOURCE_DIR}/docs/*.md)
run("C++ blocks of the documentation" bash ${SOURCE_DIR}/tests/docs/check_doc_blocks.sh
    ${SOURCE_DIR} ${WORK_DIR}/blocks ${CXX} ${flags} -- ${SOURCE_DIR}/README.md ${pages})
message(STATUS "${last_output}")
