#pragma once
// Reading the engine's JSON replies: a body that is not JSON is null, and a
// member of the wrong type counts as missing.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vumo/cli/console.hpp"

namespace vumo::cli {

using nlohmann::json;

json parse_reply(std::string_view body);
std::optional<std::string> json_string(const json& object, std::string_view key);
std::optional<int64_t> json_int(const json& object, std::string_view key);
// Compact, keys in byte order, invalid UTF-8 replaced rather than thrown on.
std::string dump_compact(const json& value);
std::string dump_pretty(const json& value);

// GET {url}{path} with the bearer (and x-vumo-agent in an agent session); a
// transport failure or a status outside 2xx ends through the shared reports.
Step<json> get_json(Cli& cli, const std::string& url, const std::string& bearer, std::string_view path);

}  // namespace vumo::cli
