# Fails when a source file includes a header of a layer above its own.
#
#   cmake -DROOT=<source tree> -P tools/check_layers.cmake
#
# The layers, from the bottom: platform/, then under src/: schema, access,
# domain, profile and ncoa (side by side), services, admin. A file under src/
# may include the public headers (reposadmin/...), the platform's headers and
# the headers of its own folder or of a layer below, always by their path
# from src/ ("access/rda_impl.h"), so that each include shows its layer. The
# two backends under access/ (sqlite, dac) sit side by side and do not include
# each other, and so do the service families under services/ (folders,
# lineage, impexp): one includes another only through an entry of
# FAMILY_CALLS below. Nothing under platform/ includes a header of src/.
#
# An include that cannot be avoided would be listed in EXCEPTIONS below as
# "<including file>|<included path>", with its reason beside it. There is none.

cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_layers.cmake")
endif()

set(EXCEPTIONS "")

# "<family>|<family>": the first family calls code of the second. Lineage and
# import/export reach each other only through the public Repository object
# (an import asks for no analysis, an analysis reads no document), so no
# service family includes another today.
set(FAMILY_CALLS "")

set(rank_schema 1)
set(rank_access 2)
set(rank_domain 3)
set(rank_profile 4)
set(rank_ncoa 4)
set(rank_services 5)
set(rank_admin 6)
set(LAYERS schema access domain profile ncoa services admin)

# Every header and include file of src/, by its path from src/ and by its
# bare name (to catch an include that leaves the folder out).
file(GLOB_RECURSE src_headers RELATIVE ${ROOT}/src ${ROOT}/src/*.h ${ROOT}/src/*.inc)
set(bare_names "")
foreach(h ${src_headers})
  get_filename_component(name ${h} NAME)
  list(APPEND bare_names ${name})
endforeach()

set(violations "")

# The layer of a path from src/, and for access/ its backend ("" when none).
macro(layer_of path out_layer out_backend)
  string(REGEX MATCH "^[^/]+" ${out_layer} "${path}")
  set(${out_backend} "")
  if(${out_layer} STREQUAL "access" AND "${path}" MATCHES "^access/(sqlite|dac)/")
    set(${out_backend} ${CMAKE_MATCH_1})
  elseif(${out_layer} STREQUAL "services" AND "${path}" MATCHES "^services/([^/]+)/")
    set(${out_backend} ${CMAKE_MATCH_1})
  endif()
endmacro()

file(GLOB_RECURSE src_files RELATIVE ${ROOT}/src ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/src/*.inc)
foreach(f ${src_files})
  layer_of(${f} layer backend)
  if(layer STREQUAL "services" AND NOT backend)
    list(APPEND violations "src/${f}: a service sits in a family folder (folders, lineage, impexp)")
    continue()
  endif()
  if(NOT DEFINED rank_${layer})
    list(APPEND violations "src/${f}: not inside a layer folder (${LAYERS})")
    continue()
  endif()
  file(STRINGS ${ROOT}/src/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" inc "${line}")
    if(inc IN_LIST src_headers)
      layer_of(${inc} inc_layer inc_backend)
      set(ok TRUE)
      if(rank_${inc_layer} GREATER rank_${layer})
        set(ok FALSE)
      elseif(rank_${inc_layer} EQUAL rank_${layer} AND NOT inc_layer STREQUAL layer)
        set(ok FALSE)
      elseif(backend AND inc_backend AND NOT backend STREQUAL inc_backend
             AND NOT "${backend}|${inc_backend}" IN_LIST FAMILY_CALLS)
        set(ok FALSE)
      endif()
      if(NOT ok AND NOT "src/${f}|${inc}" IN_LIST EXCEPTIONS)
        list(APPEND violations "src/${f}: includes ${inc}, a layer above or beside its own")
      endif()
    elseif(NOT inc MATCHES "/" AND inc IN_LIST bare_names)
      list(APPEND violations "src/${f}: includes \"${inc}\" without its folder, which must be named by its path from src/")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE platform_files RELATIVE ${ROOT} ${ROOT}/platform/*.h ${ROOT}/platform/*.cpp)
foreach(f ${platform_files})
  file(STRINGS ${ROOT}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" inc "${line}")
    get_filename_component(name ${inc} NAME)
    if(inc IN_LIST src_headers OR (NOT inc MATCHES "/" AND name IN_LIST bare_names))
      list(APPEND violations "${f}: includes ${inc} of src/, which the platform layers never do")
    endif()
  endforeach()
endforeach()

list(LENGTH src_files checked)
if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "layer check failed:\n  ${text}")
endif()
message(STATUS "layer check: ${checked} files under src/ include only their own layer and those below")
