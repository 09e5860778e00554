# Every public header must be reachable from the umbrella header, or a program
# that includes reposadmin.h misses an interface.
#   cmake -DINCLUDE_DIR=<include/reposadmin> -P check_umbrella.cmake
file(READ ${INCLUDE_DIR}/reposadmin.h umbrella)
file(GLOB headers RELATIVE ${INCLUDE_DIR} ${INCLUDE_DIR}/*.h)
set(missing "")
foreach(header ${headers})
  if(NOT header STREQUAL "reposadmin.h" AND NOT umbrella MATCHES "#include \"reposadmin/${header}\"")
    list(APPEND missing ${header})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "reposadmin.h does not include: ${missing}")
endif()
message(STATUS "reposadmin.h includes every public header")
