# Every outside library comes from Debian's packages (scripts/setup installs them).
set(Boost_NO_WARN_NEW_VERSIONS ON)
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS url system)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(tomlplusplus REQUIRED)
# Swarm files in YAML (vumo-core only).
find_package(yaml-cpp REQUIRED)
find_package(RocksDB REQUIRED)
find_package(OpenSSL REQUIRED)
# The API's list answers are kept gzip-compressed beside their text.
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Threads REQUIRED)
find_package(wabt REQUIRED)
# The script engine: V8 from libnode when it is there, wabt's interpreter
# otherwise (-DVUMO_WASM_V8=OFF builds without V8).
option(VUMO_WASM_V8 "Build the V8 WebAssembly engine (needs libnode from scripts/setup)" ON)
if(VUMO_WASM_V8)
  list(APPEND CMAKE_MODULE_PATH "${PROJECT_SOURCE_DIR}/cmake")
  find_package(Libnode)
  if(NOT Libnode_FOUND)
    message(FATAL_ERROR "libnode (V8) not found in ${VUMO_LIBNODE_PREFIXES}: run scripts/setup, "
                        "or configure with -DVUMO_WASM_V8=OFF for the interpreter alone")
  endif()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
# The engine's allocator. Its API threads make each request's strings and the
# frame thread frees them (and the other way round for the answers): glibc's
# per-thread arenas make every such free take another arena's lock, which
# cost the frame about a tenth of its time under load. Sanitizer builds keep
# their own allocator.
if(NOT VUMO_SANITIZE AND NOT VUMO_FUZZ)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
endif()
find_package(OpenGL REQUIRED)
# The client's font bank rasterises its emoji glyphs itself; its icon is a PNG.
find_package(Freetype REQUIRED)
find_package(PNG REQUIRED)

# Dear ImGui: Debian's static library already carries the GLFW and OpenGL3
# backends and imgui_freetype (hence FreeType); its font builder takes
# stb_truetype and stb_rect_pack from Debian's libstb. Only the client's app
# room sees the backends' headers (vumo_imgui_backends).
add_library(vumo_imgui INTERFACE)
target_include_directories(vumo_imgui SYSTEM INTERFACE /usr/include/imgui)
target_link_libraries(vumo_imgui INTERFACE /usr/lib/x86_64-linux-gnu/libimgui.a /usr/lib/x86_64-linux-gnu/libstb.a
                      Freetype::Freetype PkgConfig::GLFW OpenGL::GL ${CMAKE_DL_LIBS})
add_library(vumo_imgui_backends INTERFACE)
target_include_directories(vumo_imgui_backends SYSTEM INTERFACE /usr/include/imgui/backends)
target_link_libraries(vumo_imgui_backends INTERFACE vumo_imgui)
