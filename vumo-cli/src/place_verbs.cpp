// place and pipe: what the words ask for, and which road it takes.

#include "vumo/cli/place_verbs.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "verb_grammars.hpp"
#include "verb_support.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/cli/local_socket.hpp"
#include "vumo/cli/request.hpp"

namespace vumo::cli {
namespace {

constexpr std::string_view kKinds = "agent, context, table, script, graph, endpoint";
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTemplates{{
    {"lab", "builtin-lab"},
    {"loop", "builtin-loop"},
    {"belt", "builtin-belt"},
    {"chest", "builtin-chest"},
    {"loader", "builtin-jaxo"},
    {"tool", "builtin-tool"},
}};

constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();

std::optional<std::string_view> template_of(std::string_view word) {
  for (const auto& [kind, id] : kTemplates) {
    if (kind == word) return id;
  }
  return std::nullopt;
}

using Cell = std::pair<int32_t, int32_t>;

struct PlaceArgs {
  std::vector<std::string> positionals;
  std::optional<std::string> name, prompt, runtime, query;
  bool kind_used = false;
  std::optional<uint64_t> budget;
  bool near_self = false;
  std::optional<Cell> at;
  std::vector<std::string> projects;
};

PlaceError usage_error(std::string text) { return PlaceError{std::move(text), true, {}}; }

std::optional<Cell> parse_at(std::string_view value) {
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    const size_t comma = value.find(',', start);
    pieces.push_back(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (pieces.size() != 2) return std::nullopt;
  auto gx = parse_signed(base::utf8_trim(pieces[0]), kMin32, kMax32);
  auto gy = parse_signed(base::utf8_trim(pieces[1]), kMin32, kMax32);
  if (!gx || !gy) return std::nullopt;
  return Cell{static_cast<int32_t>(*gx), static_cast<int32_t>(*gy)};
}

// The grammar's flags read in the order given; a later one replaces an
// earlier one, and the mark of --kind stays once set.
base::Result<PlaceArgs, PlaceError> scan_place_words(const std::vector<std::string>& words) {
  auto scanned = scan_verb_args(grammar::kPlace, words);
  if (!scanned) return usage_error(scanned.error());
  PlaceArgs args;
  args.positionals = std::move(scanned->positionals);
  for (const auto& [flag, value, has_value, position] : scanned->words) {
    if (flag == "--at") {
      args.at = parse_at(value);
      if (!args.at) return usage_error(fmt::format("invalid --at '{}': expected <gx,gy> (e.g. --at 4,2)", value));
    } else if (flag == "--near") {
      if (value != "self") return usage_error(fmt::format("only `--near self` is supported (got '{}')", value));
      args.near_self = true;
    } else if (flag == "--budget") {
      args.budget = parse_unsigned(value);
      if (!args.budget)
        return usage_error(fmt::format("invalid --budget '{}': expected a non-negative integer", value));
    } else if (flag == "--projects") {
      args.projects.clear();
      for (size_t start = 0;;) {
        const size_t comma = value.find(',', start);
        std::string_view piece =
            base::utf8_trim(std::string_view(value).substr(start, comma == std::string::npos ? comma : comma - start));
        if (!piece.empty()) args.projects.emplace_back(piece);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (flag == "--name") {
      args.name = value;
    } else if (flag == "--query") {
      args.query = value;
    } else if (flag == "--prompt") {
      args.prompt = value;
    } else if (flag == "--runtime" || flag == "--kind") {
      args.runtime = value;
      args.kind_used = args.kind_used || flag == "--kind";
    }
  }
  return args;
}

bool spawns_body(const PlaceArgs& a) { return a.prompt || a.budget || a.runtime || a.near_self || a.at || a.name; }

base::Result<PlaceRequest, PlaceError> agent_request(const PlaceArgs& a) {
  // Beside --name a number is the first coordinate, not a second name.
  const bool positional_name = a.positionals.size() >= 2 && !(a.name && parse_signed(a.positionals[1], kMin32, kMax32));
  if (!positional_name && !a.name) return usage_error("place agent needs a <name>");
  if (positional_name && a.name) {
    return usage_error("give the name once: `place agent <name>` OR --name, not both");
  }
  const std::string name = positional_name ? a.positionals[1] : *a.name;
  const std::vector<std::string> coords(a.positionals.begin() + (positional_name ? 2 : 1), a.positionals.end());
  std::optional<Cell> cell;
  if (a.at) {
    if (!coords.empty()) return usage_error("give coordinates as positional <gx> <gy> OR --at <gx,gy>, not both");
    cell = a.at;
  } else if (coords.size() == 2) {
    auto gx = parse_signed(coords[0], kMin32, kMax32);
    if (!gx) return usage_error("gx and gy must be integers");
    auto gy = parse_signed(coords[1], kMin32, kMax32);
    if (!gy) return usage_error("gy must be an integer");
    cell = Cell{static_cast<int32_t>(*gx), static_cast<int32_t>(*gy)};
  } else if (!coords.empty()) {
    return usage_error("gx and gy must both be given, or neither");
  }
  if (a.runtime && *a.runtime != "tui" && *a.runtime != "cloud") {
    return usage_error(fmt::format("--runtime must be 'tui' or 'cloud' (got '{}')", *a.runtime));
  }
  std::vector<std::string> warnings;
  if (a.name) warnings.emplace_back("`--name` is deprecated; use `place agent <name>`");
  if (a.kind_used) warnings.emplace_back("`--kind tui|cloud` is deprecated; use `--runtime tui|cloud`");
  if (!a.prompt) return PlaceError{"place agent: --prompt is required", false, warnings};
  if (!a.runtime) {
    return PlaceError{
        "place agent: --runtime is required (tui = hosted on your machine, no token metering; cloud = "
        "engine-hosted headless body)",
        false, warnings};
  }
  nlohmann::json body{{"node_kind", "agent"}, {"name", name}, {"prompt", *a.prompt}, {"runtime", *a.runtime}};
  if (!cell || a.near_self) body["near_self"] = true;
  if (cell) {
    body["gx"] = cell->first;
    body["gy"] = cell->second;
  }
  if (a.budget) body["budget"] = *a.budget;
  if (!a.projects.empty()) body["projects"] = a.projects;
  return PlaceRequest{std::move(body), std::move(warnings)};
}

base::Result<PlaceRequest, PlaceError> cell_node_request(const PlaceArgs& a, const std::string& kind) {
  const bool graph = kind == "graph";
  if (spawns_body(a)) {
    return usage_error(graph ? "graph takes no --prompt/--budget/--runtime"
                             : fmt::format("{} takes no --prompt/--budget/--runtime (it spawns no body)", kind));
  }
  const std::string needs = fmt::format("{} needs <name> <gx> <gy>", kind);
  if (a.positionals.size() != 4) return usage_error(graph ? "graph needs <name> <gx> <gy> [--query <sql>]" : needs);
  if (!graph && base::utf8_trim(a.positionals[1]).empty()) return usage_error(needs);
  auto gx = parse_signed(a.positionals[2], kMin32, kMax32);
  auto gy = parse_signed(a.positionals[3], kMin32, kMax32);
  if (!gx || !gy) return usage_error(needs);
  nlohmann::json body{{"node_kind", kind}, {"name", a.positionals[1]}, {"gx", *gx}, {"gy", *gy}};
  if (graph && a.query) body["query"] = *a.query;
  return PlaceRequest{std::move(body), {}};
}

int place_from_template(Cli& cli, const std::vector<std::string>& words, std::string_view template_id) {
  const std::string usage = fmt::format("Usage: vumo-cli place {} <gx> <gy>", words[0]);
  auto args = scan_verb_args(grammar::kPlaceTemplate, words);
  if (!args) return cli.fail(kExitUsage, {args.error(), usage}).code;
  // Words after the cell are ignored.
  const auto& cell = args->positionals;
  std::optional<int64_t> gx, gy;
  if (cell.size() >= 2) {
    gx = parse_signed(cell[0], kMin32, kMax32);
    gy = parse_signed(cell[1], kMin32, kMax32);
  }
  if (!gx || !gy) return cli.fail(kExitUsage, {usage}).code;
  auto reply = socket_request(
      cli, nlohmann::json{{"type", "place_from_template"}, {"template_id", template_id}, {"gx", *gx}, {"gy", *gy}});
  if (!reply) return reply.error().code;
  const std::string text = terminal_safe(base::utf8_trim(*reply));
  if (text.empty()) {
    cli.io.err_line(
        fmt::format("place {} FAILED: the local relay closed the connection without a reply — is the JAXO app running? "
                    "(catalog-template placement is local-only in v1)",
                    words[0]));
    return kExitFailure;
  }
  if (text.starts_with("ERR")) {
    cli.io.err_line(fmt::format("place {} FAILED: {}", words[0], text));
    return kExitFailure;
  }
  cli.io.out_line("[cli] " + text);
  return kExitOk;
}

std::string reply_text(const json& body, std::initializer_list<const char*> keys, std::string_view fallback) {
  for (const char* key : keys) {
    if (auto v = json_string(body, key)) return terminal_safe(*v);
  }
  return std::string(fallback);
}

}  // namespace

std::optional<int64_t> parse_signed(std::string_view word, int64_t min, int64_t max) {
  bool negative = false;
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  if (word.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range holds the minimum.
  int64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value < (std::numeric_limits<int64_t>::min() + (c - '0')) / 10) return std::nullopt;
    value = value * 10 - (c - '0');
  }
  if (!negative) {
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    value = -value;
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::optional<uint64_t> parse_unsigned(std::string_view word) {
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

base::Result<PlaceRequest, PlaceError> parse_place_request(const std::vector<std::string>& words) {
  auto scanned = scan_place_words(words);
  if (!scanned) return scanned.error();
  const PlaceArgs& a = *scanned;
  if (a.positionals.empty()) {
    if (words.empty()) {
      return usage_error(fmt::format(
          "place needs a kind — supported: {}. e.g. `place agent <name>` or `place context <name> <gx> <gy>`", kKinds));
    }
    if (a.runtime) return usage_error("`place <name> --runtime …` was removed; use `place agent <name> --runtime …`");
    return usage_error(fmt::format("place needs a kind — supported: {}. e.g. `place agent <name>`", kKinds));
  }
  const std::string& kind = a.positionals[0];
  if (kind == "agent") return agent_request(a);
  if (kind == "context" || kind == "table" || kind == "script" || kind == "endpoint" || kind == "graph") {
    return cell_node_request(a, kind);
  }
  if (a.runtime) return usage_error("`place <name> --runtime …` was removed; use `place agent <name> --runtime …`");
  return usage_error(
      fmt::format("unknown placement kind '{}' — supported: {}. For an agent named '{}', use `place "
                  "agent {}`.",
                  kind, kKinds, kind, kind));
}

int run_place_command(Cli& cli, const std::vector<std::string>& words) {
  if (!words.empty()) {
    if (auto id = template_of(words[0])) return place_from_template(cli, words, *id);
  }
  auto parsed = parse_place_request(words);
  const auto& warnings = parsed ? parsed->warnings : parsed.error().warnings;
  for (const auto& w : warnings) cli.io.err_line(w);
  if (!parsed) {
    cli.io.err_line(parsed.error().text);
    if (parsed.error().with_usage) usage_error(cli, grammar::kPlace, "");
    return kExitUsage;
  }
  auto engine = engine_for_verb(cli);
  if (!engine) return engine.error().code;
  HttpRequest request = engine_request("POST", *engine, "/api/v1/place");
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = dump_compact(parsed->body);
  auto reply = http_send(request);
  if (!reply) return report_unreachable(cli, engine->url, reply.error().text).code;
  const json body = parse_reply(reply->body);
  switch (reply->status) {
    case 200:
      cli.io.out_line(dump_pretty(body));
      return kExitOk;
    case 400:
    case 422:
    case 429:
      cli.io.err_line(
          fmt::format("rejected ({}): {}", reply->status, reply_text(body, {"reason", "error"}, "rejected")));
      return kExitFailure;
    case 401:
    case 403:
      cli.io.err_line("unauthorized: the engine refused this bearer for place");
      return kExitNoAccess;
    case 404:
      cli.io.err_line("not found: " + reply_text(body, {"error"}, "place API not enabled"));
      return kExitNotFound;
    default:
      cli.io.err_line(format_http_error(reply->status, reply->body));
      return exit_for_status(reply->status);
  }
}

int run_pipe_command(Cli& cli, const std::vector<std::string>& all_words) {
  auto args = verb_args(cli, grammar::kPipe, all_words, 2);
  if (!args) return args.error().code;
  const std::vector<std::string>& words = args->positionals;
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
  auto gx = parse_signed(words[0], kMin64, kMax64);
  if (!gx) {
    cli.io.err_line(fmt::format("Invalid gx: {}", words[0]));
    return kExitUsage;
  }
  auto gy = parse_signed(words[1], kMin64, kMax64);
  if (!gy) {
    cli.io.err_line(fmt::format("Invalid gy: {}", words[1]));
    return kExitUsage;
  }
  const std::string dir = unicode_lower(args->value("--dir").value_or("right"));
  auto sent = socket_command(cli, nlohmann::json{{"type", "place_pipe"}, {"gx", *gx}, {"gy", *gy}, {"dir", dir}});
  return sent ? kExitOk : sent.error().code;
}

}  // namespace vumo::cli
