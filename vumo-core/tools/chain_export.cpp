// Writes a sample event chain for a verifier outside this tree to check:
//
//   vumo-chain-export <file>
//
// Fifty events of both classes of actor, deferred and synced lines, and
// payloads with escapes, quotes and non-ASCII text, so a verifier sees every
// way a line is written. An existing file is replaced.
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "vumo/core/event_chain.hpp"

namespace {

vumo::core::EventInput sample(int i) {
  using namespace vumo::core;
  EventInput in;
  in.event_class = EventClass::Control;
  in.kind = i % 2 ? "graph.node.placed" : "es.record";
  in.actor = i % 3 ? Actor(ActorUser{"peer", "Zo\u00eb \"Q\""}) : Actor(ActorSystem{});
  in.payload = nlohmann::json{{"text", "\u00fcn\u00ef\u2028code \"quoted\" \\ /"}, {"f", 1.5 * i}, {"neg", -i}};
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vumo-chain-export <file>\n", stderr);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::error_code ec;
  std::filesystem::remove(out, ec);
  auto log = vumo::core::open_event_log(out);
  if (!log) {
    std::fprintf(stderr, "vumo-chain-export: %s\n", log.error().c_str());
    return 1;
  }
  for (int i = 0; i < 50; ++i) {
    if (auto event = vumo::core::append_chain_event(*log, sample(i), i % 4 == 0); !event) {
      std::fprintf(stderr, "vumo-chain-export: %s\n", event.error().c_str());
      return 1;
    }
  }
  if (auto flushed = vumo::core::flush_chain(*log); !flushed) {
    std::fprintf(stderr, "vumo-chain-export: %s\n", flushed.error().c_str());
    return 1;
  }
  return 0;
}
