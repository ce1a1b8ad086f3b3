// Help of the verbs that act on the board, its data and secrets, its
// messages and scripts, and of the developer verbs.

#include <array>
#include <utility>

#include "verb_help.hpp"

namespace vumo::cli {
namespace {

constexpr std::string_view kPlace =
    R"T(vumo-cli place agent <name> [<gx> <gy>] --runtime tui|cloud --prompt "…" [--budget N] [--projects "d1,d2"] [--near self]
vumo-cli place context <name> <gx> <gy>
vumo-cli place table <name> <gx> <gy>
vumo-cli place lab|loop|belt|chest|loader|tool <gx> <gy>

HTTP kinds (agent, context, table, script, graph, endpoint) go over the
engine's HTTP place API (POST /api/v1/place) in local and remote/agent mode;
the engine proves the caller from the bearer (JAXO_TOKEN or the key).

Catalog-template kinds are placed by instantiating a builtin-* template over
the local socket relay: they work only where the JAXO app runs, take no
<name> (the template names the node), and the relay mints and echoes the node
id. They mirror the desktop client's hotbar: lab (eval node), loop (interval
clock), belt, chest and loader (the ES factory trio), tool (a wired
shell-command container).

`place agent <name>` spawns a child agent: beside you when no cell is given
(--near self), else at <gx> <gy> or --at gx,gy. --runtime is required (tui is
hosted on the operator's machine without token metering; cloud runs an
engine-hosted headless body, budget-gated), and so is --prompt. --name <s> and
--kind tui|cloud are deprecated.

A context (a shared document) and a table (an empty dataset collection) need
an explicit cell, take no --prompt/--budget/--runtime and are not on the undo
stack; remove a context with `vumo-cli remove <id>` in local mode, in the
desktop client otherwise.

Examples:
  vumo-cli place agent Researcher 4 2 --runtime cloud --prompt "You research X"
  vumo-cli place context Notes 6 2
  vumo-cli place table Sales 6 2
  vumo-cli place loop 8 2
  vumo-cli place belt 9 2)T";

constexpr std::string_view kPipe = R"T(vumo-cli pipe <gx> <gy> [--dir right|left|up|down]

Place a directional pipe tile at (gx, gy). Default direction: right.)T";

constexpr std::string_view kStart = R"T(vumo-cli start <agent-id-or-name>

Brings a placed terminal agent alive: the engine hosts it on a connected
client (an owned agent prefers its owner's client) and emits the same
AgentControl as the desktop client's start button. HTTP-native
(POST /api/v1/agent/{id}/start): works in local and remote/agent mode, and
takes the node id or name. 409 when no client is connected to host on; 422 for
a cloud agent (its body is engine-managed).)T";

constexpr std::string_view kStop = R"T(vumo-cli stop <agent-id-or-name>

Stops a hosted agent's session (its dial-out token is revoked) through the
engine (POST /api/v1/agent/{id}/stop). A stopped agent is not restarted
automatically until an explicit start. Takes the node id or name.)T";

constexpr std::string_view kUpdate =
    R"T(vumo-cli update <id-or-name> [--prompt "…"] [--projects "d1,d2"] [--name "new name"]

Update an existing agent's system prompt, project dirs, and/or display name.
Example:  vumo-cli update Researcher --name Analyst --prompt "You analyze X")T";

constexpr std::string_view kRemove = R"T(vumo-cli remove <node-id>

Remove a node (agent, pipe, context, …) by its id.)T";

constexpr std::string_view kList = R"T(vumo-cli list

Lists the agents and pipes on the grid. Prefers the live engine (the desktop
client's socket, or HTTP in remote mode); falls back to reading the data
directory's snapshot.toml.)T";

constexpr std::string_view kLoop = R"T(vumo-cli loop fire <loop-id> [payload…]

Manually fires a loop node once (POST /api/v1/loop/:id/fire). Manual fires
bypass pause, which only gates the loop's automated ticks. HTTP-native in both
modes: an operator bearer fires freely; an agent bearer is wire-gated by the
engine (it needs an agent-to-loop fire authority) and gets a typed 403 without
it. An optional payload emits that string; without one the tile's configured
payload is used.
Examples:  vumo-cli loop fire 01LOOP…                (fire with the tile's payload)
           vumo-cli loop fire 01LOOP… '{"run":42}'   (fire with a payload))T";

constexpr std::string_view kLs = R"T(vumo-cli ls [<table>]

The third data verb. With a <table> arg it LISTS that container's rows (same as
`read <table>`); with NO arg it shows every keyspace you can reach
(GET /api/v1/data — operator-wide; an agent must name a container, else exit 3).
Example:  vumo-cli ls                         (reachable keyspaces)
          vumo-cli ls customers               (that table's rows))T";

constexpr std::string_view kRead =
    R"T(vumo-cli read <node> [--json]              print a node's value (a TABLE lists its rows)
vumo-cli read <table>/<row> [--json]       read one row of a table

THE read (node-as-keyspace). A bare name resolves NAME → SLUG → ID — the match
is forgiving (`read nodes-spec` finds "Nodes Spec"). A CONTAINER node
(Table/Portal/View/Vault) LISTS its rows (it never 404s); any other node prints
its value; `<table>/<row>` prints one row.
  Missing → exit 4 (try `jaxo ls` / `jaxo connections`).
  No access wire → exit 3.
Example:  vumo-cli read customers            (lists rows)
          vumo-cli read customers/alice)T";

constexpr std::string_view kWrite = R"T(vumo-cli write <node> <value>              set a node's value
vumo-cli write <table>/<row> <value>       set a row in a table
vumo-cli write <node> --stdin | --file <path>

THE write (node-as-keyspace, max 1 MiB). Every node is a keyspace: a bare name
resolves NAME → SLUG → ID to a node (a container's own value, or a scalar/context
value); `<table>/<row>` is a literal row key that bootstraps the keyspace on
first write. Value via a final arg, --stdin, or --file (exactly one). Target +
auth: VUMO_ENGINE_URL / VUMO_API_KEY, else config.toml. Prints the sha256.
  No access wire → exit 3.
Example:  vumo-cli write "Nodes Spec" "…"
          vumo-cli write customers/alice --file alice.json)T";

constexpr std::string_view kSecret =
    R"T(vumo-cli secret set <vault>/<name> <value | --stdin | --file <path>>   (max 64 KiB)
vumo-cli secret get <vault>/<name> [--reveal]
vumo-cli secret list <vault>

Encrypted vault secrets (sealed engine-side at rest). `set` never echoes the
value. `get` succeeds for a wired agent (VUMO_AGENT_NAME) or admin + --reveal;
a denied read exits 3, a missing secret 4. `list` shows names only. Flags may
stand before or after the key; a key that begins with "--" goes after a lone
"--" (`secret get -- --odd/name`).
Example:  echo -n "pl4nk9" | vumo-cli secret set creds/token --stdin)T";

constexpr std::string_view kMsg = R"T(vumo-cli msg [--wait[=SECS]] [--as <agent>] <to> <message...>
vumo-cli msg [--wait[=SECS]] [--as <agent>] <to> --stdin
vumo-cli msg [--wait[=SECS]] [--as <agent>] <to> --file <path>

A prompt needs a sender the engine knows; there are two:
- Inside an agent session (VUMO_AGENT_NAME or JAXO_AGENT_NAME set, or an agent
  token as the bearer) the sender is the calling agent: the client sends the
  x-vumo-agent header, the engine proves the caller (never from a body field)
  and requires a directed Comms wire from it to the receiver, else "rejected:
  no Comms wire to target". --as does not change the sender then.
- With the operator's admin key, --as <agent> names the sender: a node on the
  board (an agent's name or id), accepted without a wire check. Without --as
  the sender is "api", which names no node, and the engine answers "rejected:
  injected prompt from unknown origin 'api'".

The body comes from exactly ONE source: trailing words (joined with spaces;
they pass through the shell first, where unquoted backticks or $(...) are
substituted silently), --file <path> (verbatim, one trailing line feed
trimmed) or --stdin (verbatim). A program or agent composing a message must
use --file or --stdin.

Delivery is durable: the engine's durable inbox is the source of truth.
Locally the prompt is handed over the socket; remotely it is posted to
/api/v1/prompt and "queued <prompt_id> (durable)" is printed, with a byte
count on stderr as an aid for humans. --wait[=SECS] polls the delivery state
until delivered or SECS (default 30) elapse and prints "delivered <prompt_id>"
(remote mode only).

Exit: 0 queued (or delivered with --wait) · 2 usage · 3 unauthorized, no
Comms wire, or the --wait timeout (queued durably, not yet delivered) · 4 no
such agent, or delivery failed · 1 rejected otherwise / unreachable.
Examples (alice and bob agents on the board, a Comms wire from alice to bob):
  vumo-cli msg --as alice bob "please review the parser change"
  vumo-cli msg --wait=60 --as alice bob "please review the parser change"
  VUMO_AGENT_NAME=alice vumo-cli msg bob "ship it"      (as alice's session)
  vumo-cli msg --as alice bob --file notes.md
  git diff | vumo-cli msg --as alice bob --stdin)T";

constexpr std::string_view kPrompt = R"T(vumo-cli prompt [--wait[=SECS]] <from> <to> <message...>
vumo-cli prompt [--wait[=SECS]] <from> <to> --stdin
vumo-cli prompt [--wait[=SECS]] <from> <to> --file <path>

DEPRECATED — use `vumo-cli msg <to> <message>`.

`prompt` stays a thin alias of `msg` whose <from> is what --as is to msg:
with the operator's admin key it must name a node on the board; inside an
agent session the engine routes as the calling agent, along its Comms wire.
A one-line deprecation notice is printed on every invocation.

The body comes from exactly ONE source: trailing words (joined with spaces,
after the shell has substituted any unquoted backticks or $(...)), --file
<path> (verbatim, one trailing line feed trimmed) or --stdin (verbatim);
programs and agents composing a message must use --file or --stdin.

Delivery is durable: the engine's durable inbox is the source of truth.
Locally the prompt is handed over the desktop client's socket; remotely it is
posted to /api/v1/prompt and "queued <prompt_id> (durable)" is printed.
--wait[=SECS] (remote mode only) polls the delivery state every 250 ms until
the prompt is delivered ("delivered <prompt_id>") or has failed, or SECS
(default 30) pass without news; a recipient that reports progress keeps the
wait open.

Exit: 0 queued (or delivered with --wait) · 2 usage · 3 unauthorized, no
Comms wire, or the --wait timeout (queued durably, not yet delivered) · 4 no
such agent, or delivery failed · 1 rejected otherwise / unreachable.
Examples:
  vumo-cli prompt Lead Reviewer "please review the parser change"
  vumo-cli prompt --wait Lead Reviewer --file notes.md)T";

constexpr std::string_view kRun = R"T(vumo-cli run <script> [input...]

Invokes a Script node as a tool. Must run inside an agent session
(VUMO_AGENT_NAME set): it acts as that agent and is gated by the
agent-to-script wire. Fire-and-forget: the script's result returns to the
agent's terminal.
Example:  vumo-cli run summarize "the quarterly numbers")T";

constexpr std::string_view kRunScript = R"T(vumo-cli run-script <node-id> [input...]

Runs a Script node with the input words (joined with spaces) and waits about
20 seconds for its result: over the engine's script routes when an engine
target resolves (VUMO_ENGINE_URL, a login, an agent session), else over the
desktop client's socket. Prints "[cli] result ok=<true|false> <output>".
Exit: 0 ok=true · 1 the script finished with ok=false, unreachable or no
result in time · 2 usage · 3 refused · 4 no such script node.
Example:  vumo-cli run-script 01SCRIPT… "the quarterly numbers")T";

constexpr std::string_view kSetModule = R"T(vumo-cli set-module <node-id> <path-to.wasm>

Attaches a compiled WebAssembly module to a Script node. With an engine target
the engine checks the node at once (404 no such node, 422 not a Script node)
and answers the module's sha256; over the desktop client's socket the module
is applied asynchronously, and only the engine's log shows a refusal.
Exit: 0 attached · 2 usage · 3 refused · 4 no such node · 1 unreadable file,
not a Script node (422) or unreachable.
Example:  vumo-cli set-module 01SCRIPT… build/summarize.wasm)T";

constexpr std::string_view kData = R"T(vumo-cli data [list] [<table>] [--json]

The older name of `vumo-cli ls`: every word "list" is dropped and the rest
goes to ls (`vumo-cli help ls`).)T";

constexpr std::string_view kReadContext = R"T(vumo-cli read-context <node> [--json]

The older name of `vumo-cli read`, with the same words (`vumo-cli help read`).)T";

constexpr std::string_view kWriteContext = R"T(vumo-cli write-context <node> <text...>

Like `vumo-cli write`, except that every word after the node is joined with
spaces into the one value, so the text needs no quotes
(`vumo-cli help write`).
Example:  vumo-cli write-context notes/today remember the milk)T";

constexpr std::string_view kDev = R"T(vumo-cli dev [--skip-build]

Build (unless --skip-build) and run the two-process dev stack: vumo-engine
(server, background) + vumo-gui (client, foreground). Stops the engine when the
gui exits.)T";

constexpr std::string_view kRestart = R"T(vumo-cli restart [--skip-build]

Rebuild (unless --skip-build) and restart the VUMO monolith via the engine
socket.)T";

constexpr std::string_view kScreenshot = R"T(vumo-cli screenshot [path]

Capture the VUMO window to a PNG (X11: needs xdotool and ImageMagick's import).
Defaults to a timestamped file in the data dir; prints the saved path to
stdout.)T";

constexpr std::string_view kWebhook =
    R"T(vumo-cli webhook test <path> [--method M] [--body "…"] [--header "K: V"]… [--secret "…"] [--url http://host:port]

Send one HTTP request to the engine's webhook listener (default: the local
engine's address, from the data dir's engine-listen.toml, else config.toml's
webhook_bind, else http://127.0.0.1:7777) and print the response status + body.
Default method POST.
Example:  vumo-cli webhook test deploy --body '{"ref":"main"}' --secret "s3cr3t")T";

constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kBoardVerbHelp{{
    {"place", kPlace},
    {"pipe", kPipe},
    {"start", kStart},
    {"stop", kStop},
    {"update", kUpdate},
    {"remove", kRemove},
    {"list", kList},
    {"loop", kLoop},
    {"ls", kLs},
    {"read", kRead},
    {"write", kWrite},
    {"secret", kSecret},
    {"msg", kMsg},
    {"prompt", kPrompt},
    {"run", kRun},
    {"dev", kDev},
    {"restart", kRestart},
    {"screenshot", kScreenshot},
    {"webhook", kWebhook},
    {"run-script", kRunScript},
    {"set-module", kSetModule},
    {"data", kData},
    {"read-context", kReadContext},
    {"write-context", kWriteContext},
}};

}  // namespace

std::string_view board_verb_help(std::string_view verb) {
  for (const auto& [word, text] : kBoardVerbHelp) {
    if (word == verb) return text;
  }
  return {};
}

}  // namespace vumo::cli
