// libFuzzer target: the config.toml reader on arbitrary text. A config that
// reads must write, and what is written must read back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vumo/core/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vumo::core;
  auto first = parse_config(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!first.ok()) return 0;
  auto text = serialize_config(*first);
  if (!text.ok()) {
    std::fprintf(stderr, "a config that reads does not write: %s\n", text.error().c_str());
    std::abort();
  }
  auto second = parse_config(*text);
  if (!second.ok() || !(*second == *first)) {
    std::fprintf(stderr, "written config does not read back the same:\n%s\n", text->c_str());
    std::abort();
  }
  return 0;
}
