# V8 from Node.js 18's shared library (Debian's libnode108 / libnode-dev).
# scripts/setup either installs the packages or, where apt-get refuses them,
# unpacks the same packages into .cache/libnode, which is looked at first.
# Only a prefix holding both the headers and libnode.so.<N> counts, so the
# headers of another nodejs under /usr/include/node are never paired with a
# library they were not built for. Defines the imported target vumo::v8.

set(VUMO_LIBNODE_PREFIXES "${PROJECT_SOURCE_DIR}/.cache/libnode/usr;/usr" CACHE STRING
    "Prefixes searched for V8 headers (include/node) beside libnode.so.<N>, in order")
set(_v8_want_major 10)
set(_v8_want_minor 2)

function(_vumo_header_define file name out)
  file(STRINGS "${file}" _line REGEX "^#define ${name} +[0-9]+")
  string(REGEX REPLACE "^#define ${name} +([0-9]+).*" "\\1" _v "${_line}")
  set(${out} "${_v}" PARENT_SCOPE)
endfunction()

set(Libnode_FOUND FALSE)
foreach(_prefix IN LISTS VUMO_LIBNODE_PREFIXES)
  set(_inc "${_prefix}/include/node")
  file(GLOB _libs "${_prefix}/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libnode.so.[0-9]*")
  if(NOT EXISTS "${_inc}/v8-version.h" OR NOT EXISTS "${_inc}/node_version.h" OR NOT _libs)
    continue()
  endif()
  list(GET _libs 0 _lib)
  string(REGEX REPLACE ".*libnode\\.so\\.([0-9]+)$" "\\1" _soversion "${_lib}")
  _vumo_header_define("${_inc}/node_version.h" NODE_MODULE_VERSION _abi)
  _vumo_header_define("${_inc}/v8-version.h" V8_MAJOR_VERSION _major)
  _vumo_header_define("${_inc}/v8-version.h" V8_MINOR_VERSION _minor)
  _vumo_header_define("${_inc}/v8-version.h" V8_BUILD_NUMBER _build)
  _vumo_header_define("${_inc}/v8-version.h" V8_PATCH_LEVEL _patch)
  if(NOT _abi STREQUAL _soversion)
    message(FATAL_ERROR "libnode: the headers in ${_inc} are for libnode.so.${_abi}, but ${_prefix} holds ${_lib}; "
                        "run scripts/setup (it unpacks the matching Debian packages into .cache/libnode)")
  endif()
  if(NOT _major EQUAL _v8_want_major OR NOT _minor EQUAL _v8_want_minor)
    message(FATAL_ERROR "libnode: ${_inc} has V8 ${_major}.${_minor}; the script engine is written against "
                        "V8 ${_v8_want_major}.${_v8_want_minor} (Debian 12's libnode108)")
  endif()
  set(Libnode_FOUND TRUE)
  set(LIBNODE_V8_VERSION "${_major}.${_minor}.${_build}.${_patch}")
  add_library(vumo::v8 SHARED IMPORTED GLOBAL)
  # The library's own folder goes into the programs' run path (CMake adds it
  # for an imported location outside the system folders).
  set_target_properties(vumo::v8 PROPERTIES IMPORTED_LOCATION "${_lib}" IMPORTED_SONAME "libnode.so.${_soversion}")
  target_include_directories(vumo::v8 SYSTEM INTERFACE "${_inc}")
  message(STATUS "libnode: V8 ${LIBNODE_V8_VERSION} from ${_lib}")
  break()
endforeach()
