#pragma once
// place and pipe. Agents, contexts, tables, scripts, graphs and endpoints go
// to the engine's place API; the catalog-template kinds (lab, loop, belt,
// chest, loader, tool) and pipes go to the desktop client's engine.sock.
// Every failure, usage errors included, exits 1.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/result.hpp"
#include "vumo/cli/console.hpp"

namespace vumo::cli {

struct PlaceError {
  std::string text;
  bool with_usage = true;             // followed by the four place usage lines
  std::vector<std::string> warnings;  // due before the error was found
};
struct PlaceRequest {
  nlohmann::json body;                // POST /api/v1/place
  std::vector<std::string> warnings;  // deprecation notes, printed first
};

// The HTTP road's words (after `place`) as the request body, or the message.
base::Result<PlaceRequest, PlaceError> parse_place_request(const std::vector<std::string>& words);

// Optional sign, ASCII digits, within the type's range; nothing else.
std::optional<int64_t> parse_signed(std::string_view word, int64_t min, int64_t max);
std::optional<uint64_t> parse_unsigned(std::string_view word);

int run_place_command(Cli& cli, const std::vector<std::string>& words);
int run_pipe_command(Cli& cli, const std::vector<std::string>& words);

}  // namespace vumo::cli
