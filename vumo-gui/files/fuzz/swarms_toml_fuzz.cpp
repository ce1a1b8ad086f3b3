// libFuzzer target: swarms.toml as any program or person may have left it. A
// registry that reads must write, and what it writes must read back to the
// same registry (the command-line client reads the same file).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "vumo/gui/files/swarm_registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vumo::gui::files;
  auto first = parse_swarm_registry(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!first.ok()) return 0;
  auto text = serialize_swarm_registry(*first);
  vumo::fuzz::check(text.ok(), "a registry that reads writes", text.ok() ? "" : text.error());
  auto second = parse_swarm_registry(*text);
  vumo::fuzz::check(second.ok() && *second == *first, "a written registry reads back the same", *text);
  return 0;
}
