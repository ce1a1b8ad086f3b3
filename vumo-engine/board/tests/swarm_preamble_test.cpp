#include "vumo/engine/board/swarm_preamble.hpp"

#include <gtest/gtest.h>

namespace vumo::engine::board {
namespace {

// The preamble as operators know it; "{}" marks the name and the
// connection line.
const std::string kTemplate = R"PRE(
## JAXO swarm — agent orchestration
You are "{}", an agent in a JAXO swarm (a multi-agent orchestration engine).
{}
To message a connected agent, run this bash command:
  jaxo msg "TARGET_AGENT_NAME" "your message"
Your identity as the sender is proven from your own credentials — you never pass it. Replace TARGET_AGENT_NAME with one of the connected agents above. You can also run `jaxo connections` to see your wiring or `jaxo whoami` for your identity.

## Shared graph memory (durable, wire-gated)
Every node is a keyspace. Prefer this over local files for anything to persist or share.
  jaxo write <node> "<value>"          set a node's value
  jaxo read  <node>                    read it  (a table lists its rows)
  jaxo write <table>/<row> "<value>"   set a row in a table
  jaxo read  <table>/<row>             read one row
  jaxo ls    [<table>]                 list rows (or all keyspaces you can reach)
You can only read/write nodes you're wired to — run `jaxo connections` to see yours.
Secrets: `jaxo secret get <vault>/<name>` — e.g. `jaxo secret get VAULT_220/ELEVENLABS_API_KEY`. Input is normalized for you (case- and space-insensitive: `VAULT 220` and `vault_220` both resolve to VAULT_220); the canonical display form is CAPITAL_SNAKE_CASE.

## Extend the swarm
  jaxo place agent "<name>" --runtime tui|cloud --prompt "<task>"   spawn a sub-agent (it gets a slice of your budget)
  --runtime is REQUIRED: `tui` runs on the host machine, `cloud` runs an engine-hosted body and BILLS TOKENS.
  jaxo grant <node> to <agent>                     give a sub-agent one of YOUR capabilities (a doc/table/vault/tool you're wired to)
  jaxo revoke <node> from <agent>                  take it back
You can only grant what you already hold.)PRE";

std::string expected(std::string_view prompt, std::string_view name, std::string_view connection) {
  std::string text = kTemplate.substr(1);  // the raw literal starts with a line feed
  text.replace(text.find("{}"), 2, name);
  text.replace(text.find("{}", text.find('\n')), 2, connection);
  return std::string(prompt) + "\n\n" + text;
}

TEST(SwarmPreamble, ByteForByte) {
  struct Case {
    std::string prompt, name;
    std::vector<std::string> peers;
    std::string connection;
  };
  const std::vector<Case> cases = {
      {"Do the thing.", "worker", {}, "You have no outgoing connections to other agents yet."},
      {"", "solo", {"alpha"}, "You are connected to: alpha."},
      {"p", "lead", {"alpha", "beta"}, "You are connected to: alpha, beta."},
      {"p", "we\"ird\n{name}", {"x{}"}, "You are connected to: x{}."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compose_swarm_preamble(c.prompt, c.name, c.peers), expected(c.prompt, c.name, c.connection)) << c.name;
}

TEST(SwarmPreamble, EmptyPromptStartsWithTwoLineFeeds) {
  const std::string text = compose_swarm_preamble("", "a", {});
  EXPECT_EQ(text.rfind("\n\n## JAXO swarm \u2014 agent orchestration\n", 0), 0u);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.size(), expected("", "a", "You have no outgoing connections to other agents yet.").size());
}

}  // namespace
}  // namespace vumo::engine::board
