#pragma once
// msg and its deprecated form prompt: a prompt to an agent, over the engine's
// prompt route (with an optional wait for its delivery) or, on a local board
// without an engine target, over the desktop client's engine.sock.
//
// Exit codes: 0 queued or delivered, 1 usage, body and transport failures and
// refusals, 3 still queued when the wait ran out, 4 delivery failed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/result.hpp"
#include "vumo/cli/console.hpp"
#include "vumo/cli/target.hpp"

namespace vumo::cli {

struct BodySource {
  enum class Kind { kWords, kStdin, kFile };
  Kind kind = Kind::kWords;
  std::vector<std::string> words;
  std::string path;
  // "words", "stdin" or "file": the x-vumo-body-source header.
  const char* wire_name() const;
};

struct MsgArgs {
  bool wait = false;
  uint64_t wait_secs = 0;
  BodySource body;
  std::string to;
  std::optional<std::string> as_agent;
};

struct PromptArgs {
  bool wait = false;
  uint64_t wait_secs = 0;
  BodySource body;
  std::string from, to;
};

base::Result<MsgArgs> parse_msg_args(const std::vector<std::string>& words);
base::Result<PromptArgs> parse_prompt_args(const std::vector<std::string>& words);
// The body text: words joined with blanks, or standard input or the file read
// as UTF-8 with one trailing line feed removed; empty is an error.
base::Result<std::string> read_message_body(Console& io, const BodySource& body);

// What the delivery wait reads time from and sleeps on.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual int64_t wall_ms() = 0;
  virtual void sleep(std::chrono::milliseconds pause) = 0;
};
WaitClock& real_wait_clock();

// One state poll: the reply's JSON, or nothing when it failed in transport
// or answered outside 2xx.
using StatePoll = std::function<std::optional<nlohmann::json>()>;
// Polls at once and every 250 ms until delivered (0), failed (4) or
// `wait_secs` without news (3); a recipient reporting progress keeps the wait
// open. A wait beyond what the clock can hold waits as long as it can.
int wait_for_delivery(Cli& cli, const std::string& prompt_id, uint64_t wait_secs, const StatePoll& poll,
                      WaitClock& clock);

// With an engine target (already checked for reachability).
int run_msg_remote(Cli& cli, const std::vector<std::string>& words, const UrlBearer& engine);
int run_prompt_remote(Cli& cli, const std::vector<std::string>& words, const UrlBearer& engine);
// Without one: over engine.sock.
int run_msg_local_command(Cli& cli, const std::vector<std::string>& words);
int run_prompt_command(Cli& cli, const std::vector<std::string>& words);

}  // namespace vumo::cli
