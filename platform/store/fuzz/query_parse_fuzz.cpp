// libFuzzer target: the query text reader (tokens, then statements) on
// arbitrary text. Every text comes from a client, so any of them must end in
// statements or an error, never in a crash or a stack overflow.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vumo::db::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
