// The per-verb help of the identity, wire and break-glass verbs, and the
// lookup over every group of help texts. Every text names the program
// "vumo-cli"; the entry renames it when invoked as "jaxo".

#include <array>
#include <utility>

#include "verb_help.hpp"
#include "vumo/cli/entry.hpp"

namespace vumo::cli {
namespace {

constexpr std::string_view kAuthHelp = R"(vumo-cli auth reset --yes

BREAK-GLASS (owner-only, LOCAL-ONLY): factory-reset the local engine's auth
state — every user credential, session, and revocation epoch is wiped, and
signup reopens (the first user bootstraps as the new owner). Talks to the
engine's unix socket at <data_dir>/breakglass.sock (0600) — holding the OS
account that owns the data dir IS the authorization; it is unreachable over
any network. Every firing is audited (auth.breakglass chain event).
Requires --yes. The engine must be running.)";

constexpr std::string_view kWhoamiHelp = R"(vumo-cli whoami [--json]

Inside an agent session (VUMO_AGENT_NAME or AGENT_ID set) prints a labelled
identity block — name, id, grid position, swarm target, runtime, status,
harness, model, and your wires with their plain-language meanings — resolved
live from the engine, so a rewire or rename is never stale.

Outside an agent session prints the operator view: the resolved engine target
and where its bearer comes from (environment, login target or config.toml),
with the key masked. That is the "swarm:" line of both views.

--json emits one machine-readable object.)";

constexpr std::string_view kConnectionsHelp = R"(vumo-cli connections [<agent-id-or-name>] [--json]

The subject's wires in both directions, one line each:
  → Bob    01AGT…  Comms       you can prompt it
  ← Notes  01DOC…  DataAccess  grants you access

Inside an agent session the subject is the calling agent; an operator shell
must name a subject (there is no whole-graph dump). The arrow is the wire's
direction: → outbound (the subject is `from`), ← inbound.)";

constexpr std::string_view kTokenHelp = R"(vumo-cli token <agent-id-or-name> [--json]

ADMIN verb: mints a per-agent capability token (POST /api/v1/cap/token). The
plain token is shown exactly ONCE — hand it to the agent's body as JAXO_TOKEN,
or store it as this client's bearer with `vumo-cli login --token <token>`.
Calls made with an agent token are proven (attributed, least-privilege
scoped), unlike the shared admin key. Minting needs the admin key, not an
agent token.)";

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
Exit: 0 wired · 2 usage · 3 unauthorized (403) · 4 no such node (404) · 1
rejected (422, including a capability shape that belongs to `grant`).

Example: vumo-cli wire Docs Alice)";

constexpr std::string_view kUnwireHelp = R"(vumo-cli unwire <from> <to>

Removes the exact directed from → to wire (a reverse wire survives). The same
id-or-name rule, admin-key gate and target resolution as `wire`.
Exit: 0 unwired · 2 usage · 3 unauthorized (403) · 4 no such node or wire
(404) · 1 rejected (422).

Example: vumo-cli unwire Docs Alice)";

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
Exit: 0 granted or already granted · 2 usage · 3 unauthorized (401) or
attenuation denied (403) · 4 no such node or agent (404) · 1 a bad request
(400) or a flow shape that belongs to `wire` (422).

Example: vumo-cli grant secretnote to Scout)";

constexpr std::string_view kRevokeHelp = R"(vumo-cli revoke <node> from <agent>        (alias: ungrant)

Takes back a capability granted before by removing the DataAccess wire between
node and agent (either direction), with the same authentication and
attenuation as `grant`. A literal `from` is optional.
Exit: 0 revoked · 2 usage · 3 unauthorized (401) or denied (403) · 4 nothing
to revoke (404).

Example: vumo-cli revoke secretnote from Scout)";

constexpr std::string_view kHelpHelp = R"(vumo-cli help [<command>]
vumo-cli <command> --help

Without a command prints the full reference, as `vumo-cli` alone does; with
one prints that command's detail (the same as `<command> --help` or
`<command> -h`). `-h` and `--help` are other names of help.
Exit: 0 · 1 when the command has no detail of its own (the full reference
follows on stderr).)";

constexpr std::string_view kVersionHelp = R"T(vumo-cli version

Prints the build: "vumo-cli <build hash> (<build time, UTC>)". `-V` and
`--version` are other names of version; it takes no arguments (exit 2 when
given any).)T";

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kCommandHelp{{
    {"whoami", kWhoamiHelp},
    {"connections", kConnectionsHelp},
    {"token", kTokenHelp},
    {"wire", kWireHelp},
    {"unwire", kUnwireHelp},
    {"grant", kGrantHelp},
    {"revoke", kRevokeHelp},
    {"auth", kAuthHelp},
    {"ungrant", kRevokeHelp},
    {"help", kHelpHelp},
    {"-h", kHelpHelp},
    {"--help", kHelpHelp},
    {"version", kVersionHelp},
    {"-V", kVersionHelp},
    {"--version", kVersionHelp},
}};

}  // namespace

std::string_view verb_help(std::string_view verb) {
  if (auto text = board_verb_help(verb); !text.empty()) return text;
  if (auto text = control_verb_help(verb); !text.empty()) return text;
  for (const auto& [word, text] : kCommandHelp) {
    if (word == verb) return text;
  }
  return {};
}

}  // namespace vumo::cli
