// libFuzzer target: the snapshot.toml reader on arbitrary text. A board that
// reads must write, and what is written must read back to the same text: the
// engine checkpoints every board it loads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vumo/core/grid_snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vumo::core;
  auto first = parse_grid_snapshot(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!first.ok()) return 0;
  auto text = serialize_grid_snapshot(*first);
  if (!text.ok()) {
    std::fprintf(stderr, "a board that reads does not write: %s\n", text.error().c_str());
    std::abort();
  }
  auto second = parse_grid_snapshot(*text);
  if (!second.ok()) {
    std::fprintf(stderr, "written board does not read: %s\n%s\n", second.error().c_str(), text->c_str());
    std::abort();
  }
  auto again = serialize_grid_snapshot(*second);
  if (!again.ok() || *again != *text) {
    std::fprintf(stderr, "board changed on a second round:\n%s\n", text->c_str());
    std::abort();
  }
  return 0;
}
