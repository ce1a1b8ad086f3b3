// Help of the verbs that choose the engine or talk to the control plane, and
// of email and tool.

#include <array>
#include <string>
#include <utility>

#include "verb_help.hpp"
#include "vumo/cli/control_plane.hpp"

namespace vumo::cli {
namespace {

constexpr std::string_view kLoginHelp = R"(vumo-cli login <swarm-name>
vumo-cli login --url <url> --key <key>     (or pipe the key with --stdin)
vumo-cli login --token <cap_…> [--url <url>]
vumo-cli login --local

Point the CLI at an engine + bearer, persisted in <data_dir>/cli-target.toml (0600).
  <swarm-name>   — resolve url + api_key from the GUI's swarms.toml address book.
  --url/--key    — a remote engine directly (key via --key or --stdin).
  --token  — authenticate AS an agent with its minted cap token (see
                   `vumo-cli token`): calls become PROVEN + least-privilege
                   scoped. --url defaults to the LOCAL engine.
  --local        — clear the target; use the local engine (config.toml key).
Resolution order for every command: VUMO_ENGINE_URL env (JAXO_TOKEN preferred
over VUMO_API_KEY as its bearer) → JAXO_ENGINE_URL + JAXO_TOKEN (a cloud
body's native pair) → this login target → local engine (JAXO_TOKEN preferred
over the config.toml key). A bare VUMO_API_KEY (no VUMO_ENGINE_URL) is NOT
sent to the local engine — it's ignored (with a warning) in favour of the
config.toml key.
Example:  vumo-cli login --url <url> --key <key>
          vumo-cli login --token cap_d1b8…)";

constexpr std::string_view kLogoutHelp = R"(vumo-cli logout

Clear the `vumo-cli login` target — the CLI goes back to the local engine.
Same as `vumo-cli login --local`.)";

constexpr std::string_view kSsoHelpTail = R"(
`login` opens the system browser to Google consent and catches the one-time
handoff code over an RFC-8252 loopback (127.0.0.1), then exchanges it at
POST /auth/cli/exchange for a principal JWT stored in <data_dir>/cli-control.toml
(0600, never echoed). `logout` clears it. Required before swarms/publish/freeze/
destroy.)";

constexpr std::string_view kSwarmsHelp = R"(vumo-cli swarms

List the swarms your org owns from the control plane (GET /swarms): name, status,
url, org. Requires `vumo-cli sso login`. See also `vumo-cli view swarms`.)";

constexpr std::string_view kViewHelp = R"(vumo-cli view swarms

View control-plane resources. Currently `view swarms` — an alias of the `swarms`
command (name, status, url, org).)";

constexpr std::string_view kPublishHelp = R"(vumo-cli publish <swarm-file-path>
vumo-cli publish --template <swarm-file-path>

Launch a swarm from a swarm-file (*.swarm.toml). READS the file at the given
path and POSTs its CONTENT to /provision (the basename becomes the display
name), then polls GET /provision/:id, printing each status transition until the
box is `live` (prints its url) or `failed`. Checks the launch precondition — a
402 `not_funded` means add a card (publish never charges you). A missing or
malformed file errors before anything is sent. Requires `vumo-cli sso login`.
Example:  vumo-cli publish ./my-swarm.swarm.toml)";

constexpr std::string_view kFreezeHelp = R"(vumo-cli freeze <swarm-id>

Freeze a running swarm: records a freeze intent (POST /swarms/:id/freeze) that the
host-side worker acts on by STOPPING the box (reversible). Returns immediately
(202 accepted). Requires `vumo-cli sso login`.)";

constexpr std::string_view kDestroyHelp = R"(vumo-cli destroy <swarm-id> [--yes]

Destroy a swarm: records a destroy intent (DELETE /swarms/:id) that the host-side
worker acts on by TERMINATING the box + releasing its EIP + removing DNS. This is
irreversible, so it prompts for confirmation unless `--yes` is given. Requires
`vumo-cli sso login`.)";

constexpr std::string_view kEmailHelp = R"(vumo-cli email send [--to <addr>] --subject <subject> [--reply-to <addr>]
                    [--idempotency-key <key>] [--from-name <name>]
                    <body words...>            (or pipe the body with --stdin)

One verb, two targets, chosen by the session:
  Inside an agent session (JAXO_TOKEN set; cloud bodies export it) it goes to
  the engine's wire-gated relay (POST /api/v1/email/send). The capability is a
  node and the grant a wire: the agent must hold a wire to an Email tool node
  (builtin-email). The engine verifies the wire and relays with a box-level
  service credential — the agent never holds control credentials. --to may be
  omitted when the node carries email_default_to; --from-name is ignored there
  (the node's email_from_name wins).
  For an operator (no JAXO_TOKEN) it goes to the control plane directly
  (POST /email/send), which needs `vumo-cli sso login` and the email:send
  scope; --to is required.
The body is the trailing words joined with spaces, or piped with --stdin. The
sender address is always set by the platform from your organisation; --from-name
and the node configuration set only the display name. A daily cap per
organisation applies (status 429), and --idempotency-key makes retries safe (a
repeat returns the first message's id).
Exit: 0 sent (or deduplicated) · 2 usage · 3 unauthorized / unwired · 1
rate-limited / rejected / unreachable.
Example:  vumo-cli email send --subject "Weekly digest" the notes are in the shared doc
          vumo-cli email send --to ops@example.com --reply-to me@example.com \
              --subject "Deploy finished" release 1.4 is live)";

constexpr std::string_view kToolVerbHelp = R"(vumo-cli tool [list]
vumo-cli tool <id> [--help]
vumo-cli tool <id> <args...>

The self-describing tool front door. Tools are capability nodes on the grid and
the wire IS the capability: an agent holding a wire to a tool node may invoke it.
  tool, tool list       the registry: id, name, summary
  tool <id> [--help]    the tool's command usage and its configuration keys
                        (the fields it reads off its node)
  tool <id> <args...>   invoke the tool; for e-mail the same path as `email send`
<id> is a tool's id or an alias ("email" or "email-sender").
Examples: vumo-cli tool list
          vumo-cli tool email --help
          vumo-cli tool email --subject "Status" all checks are green)";

// The sso text names the control plane this build defaults to, when it has one.
const std::string& sso_help() {
  static const std::string text = [] {
    std::string where = "set its address with VUMO_CONTROL_URL";
    if (std::string_view base = control_default_url(); !base.empty()) {
      if (auto scheme = base.find("://"); scheme != std::string_view::npos) base.remove_prefix(scheme + 3);
      where = std::string(base.substr(0, base.find('/'))) + "; override with VUMO_CONTROL_URL";
    }
    return "vumo-cli sso login\nvumo-cli sso logout\n\nSign in to the CONTROL PLANE (" + where + ")." +
           std::string(kSsoHelpTail);
  }();
  return text;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kControlVerbHelp{{
    {"login", kLoginHelp},
    {"logout", kLogoutHelp},
    {"swarms", kSwarmsHelp},
    {"view", kViewHelp},
    {"publish", kPublishHelp},
    {"freeze", kFreezeHelp},
    {"destroy", kDestroyHelp},
    {"email", kEmailHelp},
    {"tool", kToolVerbHelp},
}};

}  // namespace

std::string_view control_verb_help(std::string_view verb) {
  if (verb == "sso") return sso_help();
  for (const auto& [word, text] : kControlVerbHelp) {
    if (word == verb) return text;
  }
  return {};
}

}  // namespace vumo::cli
