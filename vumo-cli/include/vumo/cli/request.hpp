#pragma once
// How engine-facing verbs call the engine and fail: error texts, hints, the
// unreachable report, and the reachability check that runs once per resolved
// target before its first request.
//
//   auto reached = reachable_target(cli, target);   // may notice, re-resolve or end
//   if (!reached) return reached.take_error();
//   auto reply = http_send({... reached->url + "/api/v1/wire" ...});
//   if (!reply) return report_unreachable(cli, reached->url, reply.error().text);
//   if (reply->status / 100 != 2) return explain_http_error(cli, reply->status, reply->body);
//
// Promises: after the engine refuses an agent's credential the admin key is
// used only when JAXO_BREAK_GLASS is set, and that is announced; texts taken
// from the engine are shown through terminal_safe.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/cli/console.hpp"
#include "vumo/cli/target.hpp"

namespace vumo::cli {

std::string format_http_error(long status, std::string_view body);
// The summary line and a hint; the exit code is exit_for_status's.
Exit explain_http_error(Cli& cli, long status, std::string_view body);
Exit report_unreachable(Cli& cli, std::string_view url, std::string_view error);
Exit exit_no_access_wire(Cli& cli, std::string_view name);

enum class ProbeResult { kAnswered, kRefused, kNotListening, kInconclusive };
ProbeResult probe_engine(std::string_view url, std::string_view bearer);
bool is_off_machine(std::string_view url);
std::string swarm_label(const TargetOrigin& origin);

// Why a target cannot be used, and the code the verb ends with: a refused
// credential is no access (3), an engine that is not there a failure (1).
struct Unreached {
  std::string diagnosis;
  ExitCode code = kExitFailure;
};

// The reachability check: (url, bearer) to use, or why not.
base::Result<UrlBearer, Unreached> explain_unreachable(Cli& cli, const EngineTarget& target);
// explain_unreachable, ending with "Error: {diagnosis}" and the build line,
// and with the diagnosis's exit code.
Step<UrlBearer> reachable_target(Cli& cli, const EngineTarget& target);

// The Authorization header, and x-vumo-agent inside an agent session.
std::vector<std::pair<std::string, std::string>> engine_headers(std::string_view bearer, bool as_agent);

// Percent-encoding of one path segment or query value: ASCII letters, digits
// and "-._~" stay, every other byte becomes %XX (upper-case hex).
std::string encode_path_segment(std::string_view text);
// An engine text fit for the operator's terminal: invalid UTF-8 replaced,
// control characters (C0, DEL, C1) written as escapes so that no reply can
// move the cursor, retitle the window or forge a line.
std::string terminal_safe(std::string_view text);

}  // namespace vumo::cli
