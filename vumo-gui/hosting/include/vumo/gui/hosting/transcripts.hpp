#pragma once
// Transcript forwarding: for every hosted agent with a token, the newest
// Claude Code transcript of its workspace (only one whose "cwd" is that
// workspace) is tailed, and each new complete line goes to the connected
// engine as an "agent.stream" event, posted by a worker with the agent's own
// token. Progress is kept per agent and in transcript-checkpoints.json, so a
// restart neither resends nor skips lines. One pass per 400 ms.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/channel.hpp"
#include "vumo/gui/common/client_log.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/hosting/sessions.hpp"
#include "vumo/gui/common/inbox.hpp"

namespace vumo::gui::hosting {

namespace fs = std::filesystem;

inline constexpr std::chrono::milliseconds kTranscriptPace{400};
inline constexpr size_t kCwdSearchLines = 64;
inline constexpr uint64_t kMaxBatchRead = 8u << 20;
inline constexpr uint64_t kBatchByteBudget = 256u << 10;
inline constexpr size_t kMaxBatchEvents = 1024;
inline constexpr std::chrono::seconds kPostTimeout{10};

struct TranscriptTail {
  std::optional<fs::path> file;
  uint64_t read_offset = 0;
  uint64_t acked_offset = 0;
  std::optional<Instant> retry_at;
  uint32_t failures = 0;
  bool in_flight = false;
};

struct Checkpoint {
  std::string file;
  uint64_t offset = 0;
};

struct TranscriptPostResult {
  std::string agent_id;
  std::string file;
  uint64_t end_offset = 0;
  bool ok = false;
};

// What one batch carries to its worker.
struct TranscriptPostJob {
  std::string base_url;
  std::string session_id;
  nlohmann::json events;  // array of {"seq", "offset", "event"}
  std::string token;
  std::string agent_id;
  std::string file;
  uint64_t end_offset = 0;
};

// World resource (windowed and headless hosts alike).
struct TranscriptTails : common::Inbox<TranscriptPostResult> {
  std::map<std::string, TranscriptTail> tails;
  std::map<std::string, Checkpoint> checkpoints;
  std::optional<fs::path> checkpoint_path;
  std::optional<Instant> last_run;
  std::map<std::string, std::string> refused;  // agent -> the cwd last refused
};

// The events of one batch of a transcript's new bytes: each complete line
// that reads as JSON becomes {"event", "offset", "seq"}, both numbers being
// `base_offset` plus where the line starts; a line that does not read (or
// nests deeper than the engine reads) is passed over. The batch ends at the
// last line break, after kMaxBatchEvents events, or before a line that would
// take it past kBatchByteBudget (the first line always goes); `consumed` is
// where the next batch begins.
struct TranscriptBatch {
  nlohmann::json events = nlohmann::json::array();
  size_t consumed = 0;
};
TranscriptBatch transcript_batch(std::string_view bytes, uint64_t base_offset);

// Empty tails with the checkpoints of `data_dir`/transcript-checkpoints.json
// (none without a data directory; a missing or malformed file gives none).
TranscriptTails transcript_tails(const std::optional<fs::path>& data_dir);
void save_transcript_checkpoints(const TranscriptTails& tails);

struct TranscriptEnv {
  std::function<Instant()> now = [] { return Clock::now(); };
  std::optional<fs::path> home;
  // The agents' workspaces: agent_data_path in the client.
  std::function<fs::path(const std::string& agent_id)> workspace;
  // Starts the post of one batch; it sends exactly one result on `tx`.
  std::function<void(TranscriptPostJob job, base::Sender<TranscriptPostResult> tx)> post;
  LineFn out;  // standard output
};

// `engine_url`: the connected swarm's engine; a session whose token was
// minted for another engine is not forwarded.
void forward_tui_transcripts(const Sessions& sessions, TranscriptTails& tails,
                             const std::optional<std::string>& engine_url, common::ClientLog& log,
                             const TranscriptEnv& env);

// The worker's body: the JSON-RPC call, posted with the agent's token.
TranscriptPostResult run_transcript_post_worker(common::HttpClient& http, const TranscriptPostJob& job,
                                                std::stop_token stop = {});
// Starts it on a worker of its own with the curl client.
void post_transcript_batch(TranscriptPostJob job, base::Sender<TranscriptPostResult> tx);

}  // namespace vumo::gui::hosting
