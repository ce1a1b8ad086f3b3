// libFuzzer target: the chain-line reader and the recorded JSON readers on
// arbitrary text. Whatever reads must write and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vumo/core/chain_event.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/net/cmd_json.hpp"
#include "vumo/net/facts.hpp"
#include "vumo/net/trigger_json.hpp"
#include "vumo/net/undo_op.hpp"

namespace {

using namespace vumo::net;

template <class T>
void check(const Json& value) {
  auto first = from_json_value<T>(value);
  if (!first.ok()) return;
  std::string text = to_json_value(*first).dump();
  auto second = from_json_value<T>(Json::parse(text));
  if (!second.ok()) std::abort();
  if (to_json_value(*second).dump() != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vumo::core::parse_event_line(text);
  auto doc = vumo::core::parse_json_text(text);
  if (!doc.ok()) return 0;
  Json value = vumo::core::generic_json(*doc);
  check<Cmd>(value);
  check<UndoOp>(value);
  check<TriggerConfig>(value);
  check<MaterializeFacts>(value);
  check<TemplatePlacementFacts>(value);
  check<SwarmStampFacts>(value);
  check<Direction>(value);
  return 0;
}
