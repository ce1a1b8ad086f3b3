// The verb table's grammars. Every usage error exits kExitUsage. Messages are fmt patterns: only "{verb}",
// "{word}", "{position}" and "{flag}" may stand in braces.

#include "verb_grammars.hpp"

#include <array>
#include <utility>

namespace vumo::cli {
namespace grammar {
namespace {

constexpr FlagRule kJson[] = {{"--json"}};

constexpr FlagRule kMsgFlags[] = {
    {"--wait", Arity::kOptionalValue},
    {"--file", Arity::kValue, "--file needs a path"},
    {"--as", Arity::kValue, "--as needs an agent name"},
    {"--stdin"},
};
constexpr FlagRule kPromptFlags[] = {
    {"--wait", Arity::kOptionalValue},
    {"--file", Arity::kValue, "--file needs a path"},
    {"--stdin"},
};
constexpr std::string_view kUnknownInMessage =
    "{verb}: unknown flag '{word}' (a message that begins with \"--\" goes after a lone \"--\")";

constexpr FlagRule kPlaceFlags[] = {
    {"--at", Arity::kValue, "--at needs a value (<gx,gy>)"},
    {"--near", Arity::kValue, "--near needs a value (only `--near self`)"},
    {"--name", Arity::kValue, "--name needs a value"},
    {"--kind", Arity::kValue, "{flag} needs a value (tui|cloud)"},
    {"--query", Arity::kValue, "--query needs a value"},
    {"--prompt", Arity::kValue, "--prompt needs a value"},
    {"--budget", Arity::kValue, "--budget needs a value"},
    {"--runtime", Arity::kValue, "{flag} needs a value (tui|cloud)"},
    {"--projects", Arity::kValue, "--projects needs a value"},
};
constexpr std::string_view kPlaceUsage =
    "Usage: vumo-cli place agent <name> [<gx> <gy>] --runtime tui|cloud --prompt \"…\" [--budget N] [--projects "
    "d1,d2] [--near self]\n"
    "       vumo-cli place context <name> <gx> <gy>\n"
    "       vumo-cli place table <name> <gx> <gy>\n"
    "       vumo-cli place script <name> <gx> <gy>";

constexpr FlagRule kPipeFlags[] = {{"--dir", Arity::kValue}};
constexpr FlagRule kUpdateFlags[] = {
    {"--prompt", Arity::kValue}, {"--projects", Arity::kValue}, {"--name", Arity::kValue}};

constexpr FlagRule kWriteFlags[] = {{"--file", Arity::kValue, "--file needs a path"}, {"--json"}, {"--stdin"}};
constexpr FlagRule kSecretSetFlags[] = {{"--file", Arity::kValue, "--file needs a path"}, {"--stdin"}};
constexpr FlagRule kReveal[] = {{"--reveal"}};

constexpr std::string_view kDangling = "unknown or dangling flag: {flag}";
constexpr FlagRule kEmailFlags[] = {
    {"--to", Arity::kValue, kDangling},
    {"--subject", Arity::kValue, kDangling},
    {"--reply-to", Arity::kValue, kDangling},
    {"--from-name", Arity::kValue, kDangling},
    {"--idempotency-key", Arity::kValue, kDangling},
    {"--stdin"},
};

constexpr std::string_view kWebhookNoValue = "Unknown flag: {flag}";
constexpr FlagRule kWebhookFlags[] = {
    {"--url", Arity::kValue, kWebhookNoValue},    {"--body", Arity::kValue, kWebhookNoValue},
    {"--method", Arity::kValue, kWebhookNoValue}, {"--header", Arity::kValue, kWebhookNoValue},
    {"--secret", Arity::kValue, kWebhookNoValue},
};

constexpr std::string_view kLoginUnexpected = "login: unexpected argument '{flag}'";
constexpr FlagRule kLoginFlags[] = {
    {"--url", Arity::kValue, kLoginUnexpected},
    {"--key", Arity::kValue, kLoginUnexpected},
    {"--token", Arity::kValue, kLoginUnexpected},
    {"--stdin"},
    {"--local"},
};
constexpr FlagRule kYes[] = {{"--yes"}};
constexpr FlagRule kDestroyFlags[] = {{"--yes", Arity::kSwitch, {}, "-y"}};
constexpr FlagRule kPublishFlags[] = {
    {"--template", Arity::kValue, "publish: --template needs a swarm-file path", "-t"},
    {"--idempotency-key", Arity::kValue, "publish: --idempotency-key needs a value (any string naming this launch)"},
};
constexpr FlagRule kSkipBuild[] = {{"--skip-build"}};

}  // namespace

const VerbGrammar kWhoami{.verb = "whoami", .flags = kJson, .usage = "Usage: vumo-cli whoami [--json]"};
const VerbGrammar kConnections{
    .verb = "connections", .flags = kJson, .usage = "Usage: vumo-cli connections <agent-id-or-name> [--json]"};
const VerbGrammar kToken{.verb = "token", .flags = kJson, .usage = "Usage: vumo-cli token <agent-id-or-name> [--json]"};

const VerbGrammar kMsg{
    .verb = "msg",
    .flags = kMsgFlags,
    .usage = "Usage: vumo-cli msg [--wait[=SECS]] [--as <agent>] <to> (<message...> | --stdin | --file <path>)",
    .unknown = kUnknownInMessage};
const VerbGrammar kPromptRemote{
    .verb = "prompt",
    .flags = kPromptFlags,
    .usage = "Usage: vumo-cli prompt [--wait[=SECS]] <from> <to> (<message...> | --stdin | --file <path>)",
    .unknown = kUnknownInMessage};
const VerbGrammar kPromptLocal{.verb = "prompt",
                               .flags = kPromptFlags,
                               .usage = "Usage: vumo-cli prompt <from> <to> (<message...> | --stdin | --file <path>)",
                               .unknown = kUnknownInMessage};

const VerbGrammar kRun{.verb = "run", .usage = "Usage: vumo-cli run <script> [input...]"};
const VerbGrammar kRunScript{.verb = "run-script", .usage = "Usage: vumo-cli run-script <node-id> [input...]"};
const VerbGrammar kSetModule{.verb = "set-module", .usage = "Usage: vumo-cli set-module <node-id> <path-to.wasm>"};

const VerbGrammar kPlace{
    .verb = "place", .flags = kPlaceFlags, .usage = kPlaceUsage, .unknown = "unknown or incomplete flag '{word}'"};
// The catalog kinds take no flags; their usage names the kind as typed.
const VerbGrammar kPlaceTemplate{.verb = "place", .unknown = "unknown or incomplete flag '{word}'", .skip = 1};
const VerbGrammar kPipe{
    .verb = "pipe", .flags = kPipeFlags, .usage = "Usage: vumo-cli pipe <gx> <gy> [--dir right|left|up|down]"};

const VerbGrammar kStart{.verb = "start", .usage = "Usage: jaxo start <agent-id-or-name>", .usage_renamed = false};
const VerbGrammar kStop{.verb = "stop", .usage = "Usage: jaxo stop <agent-id-or-name>", .usage_renamed = false};
const VerbGrammar kLoopFire{.verb = "loop", .usage = "Usage: vumo-cli loop fire <loop-id> [payload…]", .skip = 1};
const VerbGrammar kUpdate{
    .verb = "update",
    .flags = kUpdateFlags,
    .usage =
        R"(Usage: vumo-cli update <agent-id-or-name> [--prompt "..."] [--projects "dir1,dir2"] [--name "new name"])"};
const VerbGrammar kRemove{.verb = "remove", .usage = "Usage: vumo-cli remove <node-id>"};
const VerbGrammar kList{.verb = "list", .usage = "Usage: vumo-cli list"};

const VerbGrammar kWire{.verb = "wire",
                        .usage =
                            "Usage: vumo-cli wire <from> <to>\n"
                            "  <from>/<to>: a node id OR exact name. Kind is inferred engine-side."};
const VerbGrammar kUnwire{.verb = "unwire",
                          .usage =
                              "Usage: vumo-cli unwire <from> <to>\n"
                              "  <from>/<to>: a node id OR exact name. Kind is inferred engine-side."};
const VerbGrammar kGrant{.verb = "grant",
                         .usage =
                             "Usage: vumo-cli grant <node> to <agent>\n"
                             "  <node>: a doc/table/vault/portal/tool you're wired to (id or name)\n"
                             "  <agent>: the target agent (id, name, or slug)"};
const VerbGrammar kRevoke{.verb = "revoke",
                          .usage =
                              "Usage: vumo-cli revoke <node> from <agent>\n"
                              "  <node>: a doc/table/vault/portal/tool you're wired to (id or name)\n"
                              "  <agent>: the target agent (id, name, or slug)"};

const VerbGrammar kRead{.verb = "read",
                        .flags = kJson,
                        .usage =
                            "Usage: jaxo read <node | table | table/row> [--json]\n"
                            "       (a bare table LISTS its rows; a node prints its value)",
                        .usage_renamed = false};
const VerbGrammar kWrite{.verb = "write",
                         .flags = kWriteFlags,
                         .usage =
                             "Usage: jaxo write <node|key> <value>\n"
                             "       jaxo write <container> <child> <value>\n"
                             "       (value via a final arg, --stdin, or --file <path>)",
                         .usage_renamed = false,
                         .unknown = "write: unexpected argument '{word}' (quote multi-word values)"};
const VerbGrammar kWriteContext{
    .verb = "write-context",
    .flags = kWriteFlags,
    .usage = "Usage: vumo-cli write-context <node> <text...>",
    .unknown = "write-context: unknown flag '{word}' (a text that begins with \"--\" goes after a lone \"--\")"};
const VerbGrammar kLs{.verb = "ls", .flags = kJson, .usage = "Usage: vumo-cli ls [<table>] [--json]"};

const VerbGrammar kSecret{.verb = "secret",
                          .usage =
                              "Usage: vumo-cli secret set <vault>/<name> [value|--stdin|--file <path>]\n"
                              "       vumo-cli secret get <vault>/<name> [--reveal]\n"
                              "       vumo-cli secret list <vault>"};
// The word is never echoed: an unexpected word is most often the rest of an
// unquoted secret.
const VerbGrammar kSecretSet{.verb = "secret set",
                             .flags = kSecretSetFlags,
                             .usage =
                                 "Usage: vumo-cli secret set <vault>/<name> <value>\n"
                                 "       ... --stdin\n"
                                 "       ... --file <path>",
                             .usage_renamed = false,
                             .unknown = "Unexpected argument at position {position} (quote multi-word values)",
                             .skip = 1};
const VerbGrammar kSecretGet{
    .verb = "secret get", .flags = kReveal, .usage = "Usage: vumo-cli secret get <vault>/<name> [--reveal]", .skip = 1};
const VerbGrammar kSecretList{
    .verb = "secret list", .usage = "Usage: vumo-cli secret list <vault>", .unknown = "", .skip = 1};

// The two paths print their own usage after the message.
// The words after "send"; "send" itself is a positional of the verb's help check.
const VerbGrammar kEmailSend{.verb = "email send", .flags = kEmailFlags, .unknown = "unknown or dangling flag: {word}"};
const VerbGrammar kTool{.verb = "tool",
                        .usage = "Usage: vumo-cli tool [list] | tool <id> [--help] | tool <id> <args...>",
                        .positional_then_rest = 1};
const VerbGrammar kWebhookTest{
    .verb = "webhook",
    .flags = kWebhookFlags,
    .usage =
        R"(Usage: vumo-cli webhook test <path> [--method POST] [--body "..."] [--header "K: V"]... [--secret "..."] [--url http://host:port])",
    .unknown = "Unknown flag: {word}",
    .skip = 1};

const VerbGrammar kLogin{.verb = "login",
                         .flags = kLoginFlags,
                         .usage =
                             "Usage: vumo-cli login <swarm-name>\n"
                             "       vumo-cli login --url <url> --key <key>   (or --stdin)\n"
                             "       vumo-cli login --token <cap_…> [--url <url>]   (authenticate AS an agent)\n"
                             "       vumo-cli login --local                   (use the local engine)",
                         .usage_renamed = false,
                         .unknown = "login: unexpected argument '{word}'"};
const VerbGrammar kLogout{.verb = "logout", .usage = "Usage: vumo-cli logout"};
const VerbGrammar kAuthReset{.verb = "auth reset",
                             .flags = kYes,
                             .usage =
                                 "usage: vumo-cli auth reset --yes\n"
                                 "  Break-glass: wipe ALL users, sessions, and epochs on the LOCAL engine.",
                             .skip = 1};
const VerbGrammar kSsoWord{.verb = "sso", .usage = "Usage: vumo-cli sso login | sso logout", .skip = 1};
const VerbGrammar kSwarms{.verb = "swarms", .usage = "Usage: vumo-cli swarms"};
const VerbGrammar kViewSwarms{.verb = "view", .usage = "Usage: vumo-cli view swarms", .skip = 1};
const VerbGrammar kPublish{.verb = "publish",
                           .flags = kPublishFlags,
                           .usage = "Usage: vumo-cli publish [--template] <swarm-file-path> [--idempotency-key <k>]",
                           .unknown = "publish: unexpected argument: {word}",
                           .dash_flags = true};
const VerbGrammar kFreeze{
    .verb = "freeze", .usage = "Usage: vumo-cli freeze <swarm-id>", .unknown = "", .dash_flags = true};
const VerbGrammar kDestroy{.verb = "destroy",
                           .flags = kDestroyFlags,
                           .usage = "Usage: vumo-cli destroy <swarm-id> [--yes]",
                           .unknown = "destroy: unexpected argument: {word}",
                           .dash_flags = true};

const VerbGrammar kVersion{.verb = "version", .usage = "Usage: vumo-cli version"};
const VerbGrammar kRestart{.verb = "restart", .flags = kSkipBuild, .usage = "Usage: vumo-cli restart [--skip-build]"};
const VerbGrammar kDev{.verb = "dev", .flags = kSkipBuild, .usage = "Usage: vumo-cli dev [--skip-build]"};
const VerbGrammar kScreenshot{.verb = "screenshot", .usage = "Usage: vumo-cli screenshot [path]"};

}  // namespace grammar

namespace {

// A verb, the first word that picks one of its grammars ("" for any other),
// and that grammar. The first row of a verb whose word matches wins.
struct GrammarRow {
  std::string_view verb, first;
  const VerbGrammar* grammar;
};

using namespace grammar;
const GrammarRow kRows[] = {
    {"whoami", "", &kWhoami},
    {"connections", "", &kConnections},
    {"token", "", &kToken},
    {"msg", "", &kMsg},
    {"prompt", "", &kPromptRemote},
    {"run", "", &kRun},
    {"run-script", "", &kRunScript},
    {"set-module", "", &kSetModule},
    {"place", "lab", &kPlaceTemplate},
    {"place", "loop", &kPlaceTemplate},
    {"place", "belt", &kPlaceTemplate},
    {"place", "chest", &kPlaceTemplate},
    {"place", "loader", &kPlaceTemplate},
    {"place", "tool", &kPlaceTemplate},
    {"place", "", &kPlace},
    {"pipe", "", &kPipe},
    {"start", "", &kStart},
    {"stop", "", &kStop},
    {"loop", "", &kLoopFire},
    {"update", "", &kUpdate},
    {"remove", "", &kRemove},
    {"list", "", &kList},
    {"wire", "", &kWire},
    {"unwire", "", &kUnwire},
    {"grant", "", &kGrant},
    {"revoke", "", &kRevoke},
    {"ungrant", "", &kRevoke},
    {"read", "", &kRead},
    {"read-context", "", &kRead},
    {"write", "", &kWrite},
    {"write-context", "", &kWriteContext},
    {"ls", "", &kLs},
    {"data", "", &kLs},
    {"secret", "set", &kSecretSet},
    {"secret", "get", &kSecretGet},
    {"secret", "list", &kSecretList},
    {"secret", "", &kSecret},
    {"email", "", &kEmailSend},
    {"tool", "", &kTool},
    {"webhook", "", &kWebhookTest},
    {"login", "", &kLogin},
    {"logout", "", &kLogout},
    {"auth", "", &kAuthReset},
    {"sso", "", &kSsoWord},
    {"swarms", "", &kSwarms},
    {"view", "", &kViewSwarms},
    {"publish", "", &kPublish},
    {"freeze", "", &kFreeze},
    {"destroy", "", &kDestroy},
    {"restart", "", &kRestart},
    {"dev", "", &kDev},
    {"screenshot", "", &kScreenshot},
};

}  // namespace

const VerbGrammar* grammar_for(std::string_view verb, const std::vector<std::string>& words) {
  for (const auto& row : kRows) {
    if (row.verb != verb) continue;
    if (row.first.empty() || (!words.empty() && words[0] == row.first)) return row.grammar;
  }
  return nullptr;
}

}  // namespace vumo::cli
