# Compiles every C++ block of README.md and docs/*.md against a staged
# install of the build tree (tests/docs/check_doc_blocks.sh says how).
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -DSANITIZE=ON|OFF -P run_blocks.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../entry/package_support.cmake)
stage_for_pkg_config(run_blocks BUILD_DIR SOURCE_DIR WORK_DIR CXX)
file(GLOB pages ${SOURCE_DIR}/docs/*.md)
run("C++ blocks of the documentation" bash ${SOURCE_DIR}/tests/docs/check_doc_blocks.sh
    ${SOURCE_DIR} ${WORK_DIR}/blocks ${CXX} ${pc_flags} -- ${SOURCE_DIR}/README.md ${pages})
message(STATUS "${last_output}")
