# One library target per folder: src/*.cpp is the library, include/ its public
# interface, tests/*_test.cpp one GoogleTest program registered with CTest.
#
# Sources named *_cxx17.cpp compile as C++17: wabt's interpreter headers do not
# compile as C++20.

set(VUMO_WARNINGS -Wall -Wextra)

# The libraries compile as unity builds: each batch of sources of one target
# is one translation unit, so the heavy headers (Asio, Beast, JSON) are read
# once per batch instead of once per source, which more than halves a first
# build. Off, every source is its own translation unit again (quicker to
# rebuild one edited source). Tests, benchmarks and fuzz harnesses are always
# built source by source.
option(VUMO_UNITY_BUILD "Compile the libraries in batches of sources" ON)
set(VUMO_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")

# A unity batch includes its sources like headers, and GCC's
# -Wsubobject-linkage reports every header type that uses an anonymous
# namespace: the hazard it guards against (one header read by several
# translation units, each with its own copy of the type) cannot arise for a
# source that only its own batch includes.
function(vumo_apply_unity target)
  if(NOT VUMO_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VUMO_UNITY_BATCH_SIZE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endfunction()

function(vumo_apply_cxx17 target)
  get_target_property(_srcs ${target} SOURCES)
  foreach(_s IN LISTS _srcs)
    if(_s MATCHES "_cxx17\\.cpp$")
      set_source_files_properties(${_s} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-std=c++17")
    endif()
  endforeach()
endfunction()

# vumo_library(<target> [DEPS <libs...>] [TEST_DEPS <libs...>] [COMPILE_OPTIONS <opts...>])
function(vumo_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;COMPILE_OPTIONS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  list(FILTER _srcs EXCLUDE REGEX "/src/main\\.cpp$")
  if(_srcs)
    add_library(${target} STATIC ${_srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                          PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    target_compile_options(${target} PRIVATE ${VUMO_WARNINGS} ${ARG_COMPILE_OPTIONS})
    vumo_apply_cxx17(${target})
    vumo_apply_unity(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  vumo_tests(${target} ${target} ${ARG_TEST_DEPS})
endfunction()

# vumo_tests(<name> <libs...>): tests/*_test.cpp of the current folder (or
# *_test.cpp of the folder itself when it has no tests/ folder).
function(vumo_tests name)
  set(_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  if(NOT IS_DIRECTORY ${_dir})
    set(_dir ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${_dir}/*_test.cpp)
  if(NOT _tests)
    return()
  endif()
  add_executable(${name}_tests ${_tests})
  target_link_libraries(${name}_tests PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests
                             ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_options(${name}_tests PRIVATE ${VUMO_WARNINGS})
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES ENVIRONMENT "VUMO_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# vumo_program(<target> [DEPS <libs...>]): src/main.cpp of the folder over its
# library (the rest of src/).
function(vumo_program target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_compile_options(${target} PRIVATE ${VUMO_WARNINGS})
  vumo_apply_cxx17(${target})
endfunction()
