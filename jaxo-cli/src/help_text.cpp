// The reference text and the per-verb help. Every text names the program
// "vumo-cli"; the entry renames it when invoked as "jaxo".

#include <array>
#include <utility>

#include "verb_help.hpp"
#include "vumo/cli/entry.hpp"

namespace vumo::cli {
namespace {

// The text begins right after the opening delimiter, so the title is the first line printed, and
// it ends with its own newline; the per-verb texts below end without one. A closing bracket
// directly followed by a double quote would end the literal early. entry_test.cpp pins the title,
// the last line and several headings, and requires that no "vumo-cli" is left when the program is
// called jaxo.
constexpr std::string_view kReference = R"(vumo-cli — command-line client for the VUMO / JAXO engine

USAGE:
  vumo-cli <command> [args...]
  vumo-cli help [command]          Full reference, or one command's detail
  vumo-cli <command> --help        Same as `help <command>`

Against a LOCAL engine the CLI talks to the desktop client's Unix socket and to
the engine's HTTP API; the base URL (webhook_bind) and the key (api_key) come
from config.toml in the data directory. Set VUMO_ENGINE_URL to drive a REMOTE
engine instead, authenticated with VUMO_API_KEY (or an agent's JAXO_TOKEN).

SELF (who am I in the swarm — works inside any agent session)
  whoami [--json]                          Identity the engine proves for this bearer
      Agent sessions: name, id, grid, swarm, runtime, status, wires with meanings.
      Operator shells: the resolved engine target and where its key came from.
  connections [<agent>] [--json]           One agent's wires, both directions
      → outbound (you are `from`), ← inbound; each line says what the wire means.
  token <agent> [--json]                   Mint a capability token for an agent (ADMIN)
      Shown once; hand it to the agent's body as JAXO_TOKEN.

GRAPH & AGENTS
  msg [--wait[=SECS]] [--as <agent>] <to> <msg…|--stdin|--file <path>>
      Send a prompt to an agent along a Comms wire; --wait follows its delivery.
  prompt [--wait[=SECS]] <from> <to> <msg…|--stdin|--file <path>>
      Deprecated form of msg with an explicit sender.
  run <script> [input...]                  Run a script on behalf of the calling agent
  place agent <name> [<gx> <gy>]           Place an agent (near yourself without a cell)
  place context <name> <gx> <gy>           Place a context document
  place table <name> <gx> <gy>             Place a table
  place script <name> <gx> <gy>            Place a script node
  place lab <gx> <gy>                      Place a lab
  place loop <gx> <gy>                     Place a loop
  place belt|chest|loader <gx> <gy>        Place a belt, chest or loader
  place tool <gx> <gy>                     Place a tool
  place graph <name> <gx> <gy>             Place a graph node
  place endpoint <name> <gx> <gy>          Place an endpoint
  pipe <gx> <gy> [--dir DIR]               Place a pipe (right, left, up, down)
  start <agent-id-or-name>                 Start an agent's session
  stop <agent-id-or-name>                  Stop an agent's session
  loop fire <loop-id> [payload…]           Fire a loop now
  update <id-or-name> [opts]               Change an agent's prompt, projects or name
  remove <node-id>                         Remove a node
  list                                     List the agents on the board
  wire <from> <to>                         Create a flow edge (Comms, relation, context)
  unwire <from> <to>                       Remove the exact directed wire
  grant <node> to <agent>                  Give an agent an access capability you hold
  revoke <node> from <agent>               Take a granted capability back (alias: ungrant)

GRAPH MEMORY  (node-as-keyspace — durable, wire-gated; engine HTTP API)
  read <node> [--json]                     Read a node's value
  read <table>/<row> [--json]              Read one row of a table
  write <node> <value>                     Write a node's value
  write <table>/<row> <value>              Write one row of a table
  ls [<table>]                             List keyspaces, or one table's rows
      Missing → exit 4 · no access wire → exit 3.

SECRETS  (encrypted vault — values are never echoed)
  secret set <vault>/<name> <value>        Store a secret (or --stdin, or --file <path>)
  secret get <vault>/<name> [--reveal]     Check a secret; --reveal prints its value
  secret list <vault>                      List a vault's secret names

EMAIL  (one verb, two targets — agent sessions relay via the ENGINE, wire-gated)
  email send [--to <addr>] --subject <s> [--reply-to <addr>]
             [--idempotency-key <k>] [--from-name <n>] <body...|--stdin>
      Inside an agent session the engine relays it through your Email tool wire.

TOOLS  (self-describing capability registry — the wire IS the capability)
  tool [list]                              The tool registry: id, name, summary
  tool <id> [--help]                       One tool's usage
  tool <id> <args...>                      Use a tool

APPS  (detect + package a swarm for launch)
  init [DIR] [flags]                       Detect an agent framework and write
      <name>.swarm.toml plus jaxo.toml (--framework, --name, --out).

WEBHOOKS
  webhook test <path> [flags]              Send a test request to a webhook node

AUTH / TARGET  (which engine + key the CLI uses)
  login <swarm-name>                       Target a swarm of swarms.toml
  login --url <url> --key <key>            Target an engine by address and key
  login --token <cap_…> [--url <url>]      Use an agent token as the bearer
  login --local                            Back to the local engine
  logout                                   Forget the login target
  whoami                                   Show the target and its (masked) key
  auth reset --yes                         BREAK-GLASS: wipe the local engine's accounts

SWARM LIFECYCLE
  sso login                                Sign in to the control plane
  sso logout                               Sign out of the control plane
  swarms                                   Your swarms
  view swarms                              Same as swarms
  publish [--template <path>] <path>       Publish a swarm file
  freeze <swarm-id>                        Freeze a hosted swarm
  destroy <swarm-id> [--yes]               Destroy a hosted swarm
      The control plane's address comes from VUMO_CONTROL_URL.

DEV / OPS
  restart [--skip-build]                   Rebuild and restart the desktop client
  dev [--skip-build]                       Build and start engine and desktop client
  screenshot [path]                        Capture the desktop client's window

ENVIRONMENT
  VUMO_ENGINE_URL     Base URL of a remote engine (remote mode)
  VUMO_API_KEY        The engine's admin key (config.toml `api_key`)
  VUMO_DATA_DIR       The data directory (config.toml, sockets, login file)
  JAXO_TOKEN          An agent's capability token (its calls are attributed)
  JAXO_ENGINE_URL     An agent body's engine base URL
  AGENT_ID            The agent id this terminal belongs to
  VUMO_AGENT_NAME     The agent name this terminal belongs to
  VUMO_CONTROL_URL    Base URL of the hosted control plane

EXAMPLES
  vumo-cli list
  vumo-cli prompt Alice Bob "summarise the notes"
  vumo-cli write notes/today "remember the milk"
  printf pl4nk9 | vumo-cli secret set keys/openai --stdin
  VUMO_ENGINE_URL=https://box.example.com VUMO_API_KEY=... vumo-cli list

Run `vumo-cli help <command>` for one command's full detail.
)";

// entry_test.cpp compares this text word for word, line breaks included, so an edit here has to be
// made there too. The expected output ends with a newline that the literal lacks: the entry adds
// it, and one written here would print a blank line. In exit_codes_test.cpp both `auth` and `auth
// reset` without --yes end with 2.
constexpr std::string_view kAuthHelp = R"(vumo-cli auth reset --yes

BREAK-GLASS (owner-only, LOCAL-ONLY): factory-reset the local engine's auth
state — every user credential, session, and revocation epoch is wiped, and
signup reopens (the first user bootstraps as the new owner). Talks to the
engine's unix socket at <data_dir>/breakglass.sock (0600) — holding the OS
account that owns the data dir IS the authorization; it is unreachable over
any network. Every firing is audited (auth.breakglass chain event).
Requires --yes. The engine must be running.)";

// The environment chooses between the two views described here. The reference lists whoami twice,
// under SELF and under AUTH / TARGET, so a change in what it prints touches three places in this
// file. A mistyped flag such as --jsn is a usage error with exit 2, not an ignored word.
constexpr std::string_view kWhoamiHelp = R"(vumo-cli whoami [--json]

Inside an agent session (VUMO_AGENT_NAME or AGENT_ID set) prints a labelled
identity block — name, id, grid position, swarm target, runtime, status,
harness, model, and your wires with their plain-language meanings — resolved
live from the engine, so a rewire or rename is never stale.

Outside an agent session prints the operator view: the resolved engine target
and where its bearer comes from (environment, login target or config.toml),
with the key masked. That is the "swarm:" line of both views.

--json emits one machine-readable object.)";

// The arrows are read from the subject's side, so one wire shows as → for its sender and as ← for
// its receiver. An operator shell that names nobody gets exit 2, and so does a name that matches
// no agent: `connections nobody` ends with 2 in exit_codes_test.cpp, not with the 4 that `read`
// gives for a missing node.
constexpr std::string_view kConnectionsHelp = R"(vumo-cli connections [<agent-id-or-name>] [--json]

The subject's wires in both directions, one line each:
  → Bob    01AGT…  Comms       you can prompt it
  ← Notes  01DOC…  DataAccess  grants you access

Inside an agent session the subject is the calling agent; an operator shell
must name a subject (there is no whole-graph dump). The arrow is the wire's
direction: → outbound (the subject is `from`), ← inbound.)";

// There is no exit line here; the tests hold the codes: 0 for a minted token, 2 when the agent is
// left out, 1 when the engine answers 404. The reference describes the same verb under SELF and
// has to agree that the token is shown once.
constexpr std::string_view kTokenHelp = R"(vumo-cli token <agent-id-or-name> [--json]

ADMIN verb: mints a per-agent capability token (POST /api/v1/cap/token). The
plain token is shown exactly ONCE — hand it to the agent's body as JAXO_TOKEN,
or store it as this client's bearer with `vumo-cli login --token <token>`.
Calls made with an agent token are proven (attributed, least-privilege
scoped), unlike the shared admin key. Minting needs the admin key, not an
agent token.)";

// entry_test.cpp matches the first line with its newline. The exit codes differ from those of the
// graph memory verbs: 403 and 404 both end in 1 here, whereas `read` turns them into 3 and 4, so a
// script cannot tell the two apart by the code. A missing word, as in `wire alice`, exits 1 as
// well.
constexpr std::string_view kWireHelp = R"(vumo-cli wire <from> <to>

Creates a flow edge between two nodes (`wire` is for flow, not access). The
three flow shapes: a Comms wire between two agents, a relation between two
containers (context, table and the like), and a context-injection wire
(context → agent). An access-grant shape (agent → vault, tool, table or
portal) is refused with a pointer to `grant`.

<from> and <to> are each a node id or an exact name; the engine infers the
stored kind. A context → agent wire loads the document into the agent's prompt
AND lets it read the document over the API; `wire` says so on success. For an
access capability use `grant`.

Admin-key gated (POST /api/v1/wire with VUMO_API_KEY); target and key from
VUMO_ENGINE_URL and VUMO_API_KEY, else the local engine's config.toml.
Exit: 0 wired · 1 unauthorized (403), not found (404) or rejected (422,
including a capability shape that belongs to `grant`).

Example: vumo-cli wire Docs Alice)";

// Leans on the text of `wire` for naming, key and target, so a change there changes the meaning
// here. Direction counts: with Docs → Alice and Alice → Docs both present, the example removes the
// first and leaves the second.
constexpr std::string_view kUnwireHelp = R"(vumo-cli unwire <from> <to>

Removes the exact directed from → to wire (a reverse wire survives). The same
id-or-name rule, admin-key gate and target resolution as `wire`.
Exit: 0 unwired · 1 unauthorized (403), not found (404) or rejected (422).

Example: vumo-cli unwire Docs Alice)";

// Mirrors the text of `wire`: each points to the other verb for the shapes it refuses, so the
// split between flow and access must be described alike in both. The meaning of 403 differs,
// though: here it is a denied attenuation and 401 is unauthorized, while `wire` gives 403 as
// unauthorized.
constexpr std::string_view kGrantHelp = R"(vumo-cli grant <node> to <agent>

Gives another agent (usually a child just placed) an access capability: one
of YOUR held resources — a doc, table, vault, portal or tool you are wired to.
`grant` is for access, not flow: a flow shape (a comms edge or a context
injection) is refused with a pointer to `wire`.

The grant is attenuated: the engine proves the caller from the bearer and lets
it forward only a capability it already holds (child ⊆ parent); the admin key
is exempt. A literal `to` is optional. The grant is a DataAccess wire
(POST /api/v1/grant), fans out like any wire and is idempotent. To inject a
context into a prompt use `wire <context> <agent>`.
Exit: 0 granted or already granted · 1 unauthorized (401), attenuation denied
(403), bad node or agent (400, 404), or a flow shape that belongs to `wire` (422).

Example: vumo-cli grant secretnote to Scout)";

// Printed for `revoke` and `ungrant` alike, which is why the first line names both. Unlike
// `unwire`, which needs the exact direction, it covers a wire running either way. Revoking the
// same pair twice ends with 1 the second time, whereas a repeated grant ends with 0.
constexpr std::string_view kRevokeHelp = R"(vumo-cli revoke <node> from <agent>        (alias: ungrant)

Takes back a capability granted before by removing the DataAccess wire between
node and agent (either direction), with the same authentication and
attenuation as `grant`. A literal `from` is optional.
Exit: 0 revoked · 1 nothing to revoke (404), unauthorized (401) or denied (403).

Example: vumo-cli revoke secretnote from Scout)";

// The size is written out: a tenth entry without raising the 9 does not compile, while removing
// one leaves an empty pair at the end, which matches only an empty verb and yields an empty text.
// Keep the words unique, as a second entry for the same word would never be reached.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kHelp{{
    {"whoami", kWhoamiHelp},
    {"connections", kConnectionsHelp},
    {"token", kTokenHelp},
    {"wire", kWireHelp},
    {"unwire", kUnwireHelp},
    {"grant", kGrantHelp},
    {"revoke", kRevokeHelp},
    {"auth", kAuthHelp},
    {"ungrant", kRevokeHelp},
}};

}  // namespace

// A view into static storage, valid for the whole run, with the program's name not yet replaced.
std::string_view reference_text() { return kReference; }

// Asks the two helpers first and falls back on kHelp, so a word they answer hides an entry of the
// same name here. An empty result stands for "no help"; entry_test.cpp shows what follows, the
// full reference on standard error and exit 1. A text that is itself empty could not be told from
// a missing one.
std::string_view verb_help(std::string_view verb) {
  // Only a view is returned, so the text a helper gives must outlive this call.
  if (auto text = board_verb_help(verb); !text.empty()) return text;
  if (auto text = control_verb_help(verb); !text.empty()) return text;
  // The match is exact and case-sensitive. For `ungrant` the scan passes eight entries and stops
  // at the ninth, with the text of `revoke`.
  for (const auto& [word, text] : kHelp) {
    if (word == verb) return text;
  }
  return {};
}

}  // namespace vumo::cli
