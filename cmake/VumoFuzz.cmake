# Fuzz harnesses: each one is a file defining LLVMFuzzerTestOneInput, with a
# folder of seed inputs (corpus/<name>/) and a folder of inputs that once broke
# it (regressions/<name>/) beside it.
#
# Normal builds link a harness with fuzz_driver.cpp, which runs every file of
# those two folders once; CTest does that as test `fuzz.<name>`, so the corpus
# and every crash found stay regression tests.
#
# With -DVUMO_FUZZ=ON under clang (preset `fuzz`) every target is compiled
# with libFuzzer's coverage instrumentation, AddressSanitizer and
# UndefinedBehaviorSanitizer, and a harness links with libFuzzer's own main.
# `make fuzz` builds the target `fuzzers` and runs each harness for a while on
# a working copy of its corpus (cmake/run_fuzzers.sh reads fuzzers.txt, which
# lists them).

if(VUMO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VUMO_FUZZ needs clang (CC=clang CXX=clang++, or the preset `fuzz`)")
  endif()
  # Bounds checks in the standard containers turn a quiet out-of-range index
  # into a finding.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # libnode is built without RTTI: UBSan's vptr check would reference type
  # information that library never exports (as in the sanitize build).
  if(NOT VUMO_WASM_V8 STREQUAL "OFF")
    add_compile_options(-fno-sanitize=vptr)
  endif()
  # Some objects of the toolchain carry compressed debug sections, which the
  # linker passes on compressed and llvm-symbolizer 14 cannot read; it then
  # gives no file and line anywhere in a finding's stack.
  add_link_options(-Wl,--compress-debug-sections=none)
  # -fsanitize=function (part of `undefined`) puts a reference to each
  # function's type data before the function. clang 14 does that also for the
  # split-off parts of a coroutine that is inline or a template, which live in
  # a COMDAT section of their own, and then cannot assemble the reference
  # ("Cannot represent a difference across sections"). Every Asio awaitable
  # handler is such a coroutine, so where the compiler has that fault the
  # check is left out; it only catches calls through a function pointer of
  # the wrong type, and the rest of UndefinedBehaviorSanitizer stays on.
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-std=c++20 -fsanitize=function")
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  check_cxx_source_compiles([[
    #include <coroutine>
    struct Task {
      struct promise_type {
        Task get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() {}
      };
    };
    inline Task inline_coroutine() { co_return; }
    void use() { inline_coroutine(); }
  ]] VUMO_INLINE_COROUTINES_TAKE_FUNCTION_SANITIZER)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
  if(NOT VUMO_INLINE_COROUTINES_TAKE_FUNCTION_SANITIZER)
    add_compile_options(-fno-sanitize=function)
  endif()
endif()

add_custom_target(fuzzers)
set(VUMO_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzzers.txt)
file(WRITE ${VUMO_FUZZ_LIST} "")

# vumo_fuzzer(<name> <source> [SOURCES <more...>] [DEPS <libs...>] [INCLUDES <dirs...>]
#             [COMPILE_OPTIONS <opts...>] [ARGS <libFuzzer options...>])
# Target <name>; seeds in fuzz/corpus/<name>/ and crash inputs in
# fuzz/regressions/<name>/ of the current folder. SOURCES are built into the
# harness, for code whose library would bring in far more than it needs.
function(vumo_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;INCLUDES;COMPILE_OPTIONS;ARGS" ${ARGN})
  set(_corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  set(_regressions ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/regressions/${name})
  if(NOT IS_DIRECTORY ${_corpus})
    message(FATAL_ERROR "fuzz harness ${name}: no seed folder ${_corpus}")
  endif()
  add_executable(${name} ${source} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake ${ARG_INCLUDES})
  target_compile_options(${name} PRIVATE ${VUMO_WARNINGS} ${ARG_COMPILE_OPTIONS})
  add_dependencies(fuzzers ${name})

  # A new crash input reconfigures, so the regression folder joins the test
  # as soon as it exists.
  file(GLOB _cases CONFIGURE_DEPENDS ${_regressions}/*)
  set(_inputs ${_corpus})
  if(_cases)
    list(APPEND _inputs ${_regressions})
  endif()

  if(VUMO_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # -runs=0: run the given inputs once, mutate nothing.
    add_test(NAME fuzz.${name} COMMAND ${name} -runs=0 ${ARG_ARGS} ${_inputs})
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/fuzz_driver.cpp)
    add_test(NAME fuzz.${name} COMMAND ${name} ${_inputs})
  endif()
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
  string(REPLACE ";" " " _args "${ARG_ARGS}")
  file(APPEND ${VUMO_FUZZ_LIST} "${name}\t${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}\t${_corpus}\t${_regressions}\t${_args}\n")
endfunction()
