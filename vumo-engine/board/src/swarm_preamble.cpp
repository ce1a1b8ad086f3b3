#include "vumo/engine/board/swarm_preamble.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vumo::engine::board {

namespace {

// Placeholders: the agent's name, then the connection line.
constexpr std::string_view kPreamble =
    "## JAXO swarm \u2014 agent orchestration\n"
    "You are \"{}\", an agent in a JAXO swarm (a multi-agent orchestration engine).\n"
    "{}\n"
    "To message a connected agent, run this bash command:\n"
    "  jaxo msg \"TARGET_AGENT_NAME\" \"your message\"\n"
    "Your identity as the sender is proven from your own credentials \u2014 you never pass it. Replace "
    "TARGET_AGENT_NAME with one of the connected agents above. You can also run `jaxo connections` to see your "
    "wiring or `jaxo whoami` for your identity.\n"
    "\n"
    "## Shared graph memory (durable, wire-gated)\n"
    "Every node is a keyspace. Prefer this over local files for anything to persist or share.\n"
    "  jaxo write <node> \"<value>\"          set a node's value\n"
    "  jaxo read  <node>                    read it  (a table lists its rows)\n"
    "  jaxo write <table>/<row> \"<value>\"   set a row in a table\n"
    "  jaxo read  <table>/<row>             read one row\n"
    "  jaxo ls    [<table>]                 list rows (or all keyspaces you can reach)\n"
    "You can only read/write nodes you're wired to \u2014 run `jaxo connections` to see yours.\n"
    "Secrets: `jaxo secret get <vault>/<name>` \u2014 e.g. `jaxo secret get VAULT_220/ELEVENLABS_API_KEY`. Input is "
    "normalized for you (case- and space-insensitive: `VAULT 220` and `vault_220` both resolve to VAULT_220); the "
    "canonical display form is CAPITAL_SNAKE_CASE.\n"
    "\n"
    "## Extend the swarm\n"
    "  jaxo place agent \"<name>\" --runtime tui|cloud --prompt \"<task>\"   spawn a sub-agent (it gets a slice of "
    "your budget)\n"
    "  --runtime is REQUIRED: `tui` runs on the host machine, `cloud` runs an engine-hosted body and BILLS TOKENS.\n"
    "  jaxo grant <node> to <agent>                     give a sub-agent one of YOUR capabilities (a "
    "doc/table/vault/tool you're wired to)\n"
    "  jaxo revoke <node> from <agent>                  take it back\n"
    "You can only grant what you already hold.";

}  // namespace

std::string compose_swarm_preamble(std::string_view system_prompt, std::string_view agent_name,
                                   const std::vector<std::string>& peers) {
  const std::string connection = peers.empty() ? std::string("You have no outgoing connections to other agents yet.")
                                               : fmt::format("You are connected to: {}.", fmt::join(peers, ", "));
  // The name goes in as text: a brace in it must not be read as a format field.
  const std::string preamble = fmt::format(fmt::runtime(kPreamble), agent_name, connection);
  return fmt::format("{}\n\n{}", system_prompt, preamble);
}

}  // namespace vumo::engine::board
