// The reference text that `help` prints: every verb with its synopsis and a
// few lines on what it does, grouped the way an operator or an agent looks
// for them. It names the program "vumo-cli"; the entry renames it when the
// program was invoked as "jaxo". tests/e2e/fixtures/cli/reference.txt holds
// the same text, so a change here is a deliberate change there too.

#include "vumo/cli/entry.hpp"

namespace vumo::cli {
namespace {

constexpr std::string_view kReference = R"(vumo-cli — command-line client for the VUMO / JAXO engine

USAGE:
  vumo-cli <command> [args...]
  vumo-cli help [command]          Full reference, or one command's detail
  vumo-cli <command> --help        Same as `help <command>`

Against a LOCAL engine the CLI talks to the desktop client's Unix socket
(VUMO_SOCKET, else $XDG_RUNTIME_DIR/jaxo/engine.sock, else
/tmp/jaxo-<uid>/engine.sock) and to the engine's HTTP API, at the address the
running engine records in engine-listen.toml in the data directory (else
config.toml's webhook_bind), with the admin key (api_key) of config.toml. Set
VUMO_ENGINE_URL to drive a REMOTE engine instead, authenticated with
VUMO_API_KEY (or an agent's JAXO_TOKEN). A refused agent token never falls
back to the admin key (JAXO_BREAK_GLASS=1 overrides one call, loudly).
Flags may stand anywhere among a command's words; a lone -- ends them (a value
or message that begins with -- goes after it), and -h or --help before it
shows the command's help. An unknown flag is a usage error.
Exit codes: 0 ok · 1 failure · 2 usage error · 3 no access · 4 not found.

SELF (who am I in the swarm — works inside any agent session)
  whoami [--json]                          Identity the engine proves for this bearer
      Agent sessions: name, id, grid, swarm, runtime, status, wires with meanings.
      Operator shells: the resolved engine target and where its key came from.
  connections [<agent>] [--json]           One agent's wires, both directions
      → outbound (you are `from`), ← inbound; each line says what the wire means.
      Inside an agent session the subject is you; an operator shell names one.
  token <agent> [--json]                   Mint a capability token for an agent (ADMIN)
      Shown once; hand it to the agent's body as JAXO_TOKEN, or keep it as this
      client's bearer with `vumo-cli login --token <token>`.

GRAPH & AGENTS
  msg [--wait[=SECS]] [--as <agent>] <to> <msg…|--stdin|--file <path>>
      Send a prompt to an agent: as the calling agent along its Comms wire, or
      with the admin key as the agent --as names (the engine needs a sender).
      Delivery is durable; --wait follows it until delivered (exit 0), failed
      (exit 4) or SECS (default 30) pass while it is still queued (exit 3).
  prompt [--wait[=SECS]] <from> <to> <msg…|--stdin|--file <path>>
      Deprecated form of msg with an explicit sender.
  run <script> [input...]                  Run a script on behalf of the calling agent
      Inside an agent session, gated by the agent-to-script wire; the result
      returns to the agent's terminal.
  set-module <node-id> <path-to.wasm>      Attach a WebAssembly module to a Script node
      The compiled module the script runs; with an engine target the engine
      checks the node and answers the module's sha256.
  place agent <name> [<gx> <gy>]           Place an agent (near yourself without a cell)
      --runtime tui|cloud and --prompt "…" are required; --budget N, --projects
      "d1,d2" and --at gx,gy are optional. Over the engine's HTTP place API.
  place context <name> <gx> <gy>           Place a context document
      A shared document; wire it to an agent to load it into the agent's prompt.
  place table <name> <gx> <gy>             Place a table
      An empty dataset collection; read and write its rows as <table>/<row>.
  place script <name> <gx> <gy>            Place a script node
      A WebAssembly script the agents wired to it can run.
  place lab <gx> <gy>                      Place a lab
      An eval node. Catalog kinds (lab, loop, belt, chest, loader, tool) take
      no name and work only where the JAXO app runs.
  place loop <gx> <gy>                     Place a loop
      An interval clock that fires its payload along its wires.
  place belt|chest|loader <gx> <gy>        Place a belt, chest or loader
      The ES factory trio.
  place tool <gx> <gy>                     Place a tool
      A wired shell-command container (configured on the node, not the CLI).
  place graph <name> <gx> <gy>             Place a graph node
      Over the engine's HTTP place API, like agent, context, table and script.
  place endpoint <name> <gx> <gy>          Place an endpoint
      Over the engine's HTTP place API.
  pipe <gx> <gy> [--dir DIR]               Place a pipe (right, left, up, down)
      A directional pipe tile; the default direction is right. Local only.
  start <agent-id-or-name>                 Start an agent's session
      Hosts a placed terminal agent on a connected client (409 when none is).
  stop <agent-id-or-name>                  Stop an agent's session
      Revokes its dial-out token; it stays stopped until an explicit start.
  loop fire <loop-id> [payload…]           Fire a loop now
      Fires once even while the loop is paused; without a payload the tile's own
      is used. An agent needs a fire wire to the loop.
  update <id-or-name> [opts]               Change an agent's prompt, projects or name
      --prompt "…", --projects "d1,d2", --name "new name". Local only.
  remove <node-id>                         Remove a node
      Any node (agent, pipe, context, …) by its id. Local only.
  list                                     List the agents on the board
      From the live engine, else from the data directory's snapshot.toml.
  wire <from> <to>                         Create a flow edge (Comms, relation, context)
      A Comms wire between agents, a relation between containers, or a
      context → agent injection. Access shapes are refused with a pointer to grant.
  unwire <from> <to>                       Remove the exact directed wire
      A reverse wire survives. <from> and <to> are node ids or exact names.
  grant <node> to <agent>                  Give an agent an access capability you hold
      Attenuated: you can only forward what you hold (child ⊆ parent). The grant
      is a DataAccess wire; flow shapes are refused with a pointer to wire.
  revoke <node> from <agent>               Take a granted capability back (alias: ungrant)
      Removes the DataAccess wire between node and agent, either direction.

GRAPH MEMORY  (node-as-keyspace — durable, wire-gated; engine HTTP API)
  read <node> [--json]                     Read a node's value
      A name resolves NAME → SLUG → ID (`read nodes-spec` finds "Nodes Spec");
      a container (Table/Portal/View/Vault) lists its rows instead.
  read <table>/<row> [--json]              Read one row of a table
      Prints the stored bytes exactly; --json wraps them with their key.
  write <node> <value>                     Write a node's value
      Or --stdin, or --file <path> (exactly one source; max 1 MiB). Prints the
      sha256 of what was stored.
  write <table>/<row> <value>              Write one row of a table
      The first write to a table's row creates the keyspace.
  ls [<table>]                             List keyspaces, or one table's rows
      Without a table: every keyspace you can reach (operator-wide; an agent
      must name a container, else exit 3).
      Missing → exit 4 · no access wire → exit 3.

SECRETS  (encrypted vault — values are never echoed)
  secret set <vault>/<name> <value>        Store a secret (or --stdin, or --file <path>)
      Sealed engine-side at rest; max 64 KiB. Prefer --stdin or --file.
  secret get <vault>/<name> [--reveal]     Check a secret; --reveal prints its value
      A wired agent or the admin key may reveal it; a missing secret exits 4.
  secret list <vault>                      List a vault's secret names
      Names and update times only, never values.

EMAIL  (one verb, two targets — agent sessions relay via the ENGINE, wire-gated)
  email send [--to <addr>] --subject <s> [--reply-to <addr>]
             [--idempotency-key <k>] [--from-name <n>] <body...|--stdin>
      Inside an agent session the engine relays it through your Email tool wire
      (--to may default to the node's email_default_to). An operator sends via
      the control plane (`vumo-cli sso login`; --to required). A daily cap per
      organisation applies (429); --idempotency-key makes retries safe.

TOOLS  (self-describing capability registry — the wire IS the capability)
  tool [list]                              The tool registry: id, name, summary
      Every tool kind a wire can grant.
  tool <id> [--help]                       One tool's usage
      Its command usage and the config keys it reads off its node.
  tool <id> <args...>                      Use a tool
      Through the wire you hold to it; `tool email …` is `email send …`.

APPS  (detect + package a swarm for launch)
  init [DIR] [flags]                       Detect an agent framework and write
      <name>.swarm.toml plus jaxo.toml (--framework, --name, --out).
      Not in this build: an unknown command (exit 2).

WEBHOOKS
  webhook test <path> [flags]              Send a test request to a webhook node
      One request to the engine's webhook listener; prints the status and the
      body. Flags: --method M (POST), --body "…", --header "K: V" (repeat),
      --secret "…" (sent as X-Vumo-Secret), --url http://host:port (default
      the local engine's address, as for every local verb).

AUTH / TARGET  (which engine + key the CLI uses)
  login <swarm-name>                       Target a swarm of swarms.toml
      Its url and api_key come from the desktop client's swarm address book.
  login --url <url> --key <key>            Target an engine by address and key
      Or pipe the key with --stdin. Kept in <data_dir>/cli-target.toml (0600).
  login --token <cap_…> [--url <url>]      Use an agent token as the bearer
      Calls become proven and least-privilege scoped; --url defaults to the
      local engine.
  login --local                            Back to the local engine
      Clears the login target (the config.toml key is used again).
  logout                                   Forget the login target
      Same as login --local.
  whoami                                   Show the target and its (masked) key
      Resolution order: VUMO_ENGINE_URL → JAXO_ENGINE_URL with an agent token →
      the login target → the local engine.
  auth reset --yes                         BREAK-GLASS: wipe the local engine's accounts
      Every user credential, session and revocation epoch; signup reopens. Over
      the engine's owner-only socket; refused inside agent sessions.

SWARM LIFECYCLE
  sso login                                Sign in to the control plane
      In your browser; the token is kept in <data_dir>/cli-control.toml (0600).
  sso logout                               Sign out of the control plane
      Forgets that token.
  swarms                                   Your swarms
      Your organisation's swarms: name, status, url, org.
  view swarms                              Same as swarms
      The control-plane resources view.
  publish [--template <path>] <path>       Publish a swarm file
      Launches a swarm from a *.swarm.toml file and follows it until live.
  freeze <swarm-id>                        Freeze a hosted swarm
      Stops its box (reversible).
  destroy <swarm-id> [--yes]               Destroy a hosted swarm
      Terminates its box (irreversible); asks first unless --yes.
      The control plane's address comes from VUMO_CONTROL_URL, else the build's
      default (`vumo-cli help sso` names it).

DEV / OPS
  restart [--skip-build]                   Rebuild and restart the desktop client
      Builds (unless --skip-build), then asks it over its socket to restart.
  dev [--skip-build]                       Build and start engine and desktop client
      vumo-engine in the background, vumo-gui in the foreground; the engine
      stops when the gui exits, and dev exits with the gui's code.
  screenshot [path]                        Capture the desktop client's window
      To a PNG (X11: xdotool and ImageMagick's import); prints the saved path.

ENVIRONMENT
  VUMO_ENGINE_URL     Base URL of a remote engine (remote mode; https off this machine)
  VUMO_API_KEY        The engine's admin key (config.toml `api_key`) for VUMO_ENGINE_URL
  VUMO_DATA_DIR       The data directory (config.toml, sockets, login file); in an
                      agent session it names the swarm the session belongs to
  JAXO_TOKEN          An agent's capability token (its calls are attributed)
  JAXO_ENGINE_URL     An agent body's engine base URL (used with its agent token)
  AGENT_ID            The agent id this terminal belongs to
  VUMO_AGENT_NAME     The agent name this terminal belongs to (sent as x-vumo-agent)
  VUMO_CONTROL_URL    Base URL of the hosted control plane

EXAMPLES
  vumo-cli list
  vumo-cli prompt Alice Bob "summarise the notes"
  vumo-cli write notes/today "remember the milk"
  printf pl4nk9 | vumo-cli secret set keys/openai --stdin
  VUMO_ENGINE_URL=https://box.example.com VUMO_API_KEY=... vumo-cli list

Run `vumo-cli help <command>` for one command's full detail.
)";

}  // namespace

std::string_view reference_text() { return kReference; }

}  // namespace vumo::cli
