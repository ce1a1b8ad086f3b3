#include "vumo/gui/hosting/transcripts.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "vumo/base/log.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/gui/common/atomic_file.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/hosting/claude_files.hpp"

namespace vumo::gui::hosting {
namespace {

using nlohmann::json;

constexpr std::string_view kCheckpointFile = "transcript-checkpoints.json";

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// The newest ".jsonl" entry; an unreadable time is older than any other and
// the entry listed later wins a tie.
std::optional<fs::path> newest_transcript(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  std::optional<fs::file_time_type> best_time;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    if (it->path().extension() != ".jsonl") continue;
    std::error_code tec;
    auto t = fs::last_write_time(it->path(), tec);
    std::optional<fs::file_time_type> time;
    if (!tec) time = t;
    if (!best || (time && (!best_time || *time >= *best_time)) || (!time && !best_time)) {
      best = it->path();
      best_time = time;
    }
  }
  return best;
}

std::optional<std::string> transcript_cwd(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  for (size_t n = 0; n < kCwdSearchLines && std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = trim(line);
    if (t.empty()) continue;
    json j = json::parse(t, nullptr, false);
    if (j.is_object() && j.contains("cwd") && j["cwd"].is_string()) return j["cwd"].get<std::string>();
  }
  return std::nullopt;
}

bool same_place(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  auto ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  return a == b;
}

std::optional<uint64_t> file_length(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(n);
}

struct WorkItem {
  std::string agent_id, token;
  fs::path file;
  std::optional<std::chrono::system_clock::time_point> launched;  // wall clock
};

// When the file came into being, where the file system keeps that.
std::optional<std::chrono::system_clock::time_point> birth_time(const fs::path& p) {
  struct statx st {};
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME, &st) != 0 || (st.stx_mask & STATX_BTIME) == 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.stx_btime.tv_sec) + std::chrono::nanoseconds(st.stx_btime.tv_nsec)));
}

void apply_results(TranscriptTails& tails, Instant now) {
  while (auto r = tails.rx->try_recv()) {
    auto it = tails.tails.find(r->agent_id);
    if (it == tails.tails.end() || !it->second.file || *it->second.file != fs::path(r->file)) continue;
    TranscriptTail& t = it->second;
    t.in_flight = false;
    if (r->ok) {
      t.acked_offset = r->end_offset;
      t.failures = 0;
      t.retry_at.reset();
      tails.checkpoints[r->agent_id] = Checkpoint{r->file, r->end_offset};
      save_transcript_checkpoints(tails);
    } else {
      t.read_offset = t.acked_offset;
      t.failures += 1;
      const uint32_t exp = std::min<uint32_t>(t.failures - 1, 6);
      t.retry_at = now + std::chrono::seconds(std::min<uint64_t>(uint64_t{1} << exp, 60));
    }
  }
}

void advance(const WorkItem& item, TranscriptTails& tails, const std::string& engine_url, Instant now,
             const TranscriptEnv& env) {
  TranscriptTail& t = tails.tails[item.agent_id];
  if (!t.file || *t.file != item.file) {
    const uint64_t size = file_length(item.file).value_or(0);
    uint64_t start = size;
    // A transcript the agent began after its launch holds nothing older than
    // this session: its first turns (the first prompt among them) are sent.
    auto born = birth_time(item.file);
    if (item.launched && born && *born >= *item.launched) start = 0;
    auto cp = tails.checkpoints.find(item.agent_id);
    if (cp != tails.checkpoints.end() && fs::path(cp->second.file) == item.file)
      start = std::min(cp->second.offset, size);
    t = TranscriptTail{item.file, start, start, std::nullopt, 0, false};
  }
  auto length = file_length(item.file);
  if (!length) return;
  if (*length < t.read_offset) {
    t.read_offset = t.acked_offset = *length;
    t.in_flight = false;
    if (tails.checkpoints.erase(item.agent_id) > 0) save_transcript_checkpoints(tails);
  }
  if (t.in_flight || (t.retry_at && now < *t.retry_at) || *length <= t.read_offset) return;
  std::ifstream in(item.file, std::ios::binary);
  if (!in) return;
  in.seekg(static_cast<std::streamoff>(t.read_offset));
  if (!in) return;
  std::string buf(std::min<uint64_t>(*length - t.read_offset, kMaxBatchRead), '\0');
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  buf.resize(static_cast<size_t>(in.gcount()));
  TranscriptBatch batch = transcript_batch(buf, t.read_offset);
  if (batch.events.empty()) return;
  t.read_offset += batch.consumed;
  t.in_flight = true;
  TranscriptPostJob job{
      engine_url,   item.file.stem().string(), std::move(batch.events), item.token, item.agent_id, item.file.string(),
      t.read_offset};
  if (env.post) env.post(std::move(job), tails.tx);
}

}  // namespace

TranscriptBatch transcript_batch(std::string_view bytes, uint64_t base_offset) {
  TranscriptBatch batch;
  uint64_t budget = kBatchByteBudget;
  size_t pos = 0;
  while (batch.events.size() < kMaxBatchEvents) {
    const size_t nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos) break;
    const std::string_view line = bytes.substr(pos, nl - pos);
    if (!batch.events.empty() && line.size() > budget) break;
    // Bounded: the batch is copied and printed later, both once per level
    // of nesting on the stack; a line nested past the cap is passed over.
    if (!line.empty()) {
      if (auto event = core::parse_json_bounded(line)) {
        const uint64_t at = base_offset + pos;
        batch.events.push_back(json{{"seq", at}, {"offset", at}, {"event", std::move(*event)}});
      }
    }
    budget = line.size() > budget ? 0 : budget - line.size();
    pos = nl + 1;
    batch.consumed = pos;
  }
  return batch;
}

TranscriptTails transcript_tails(const std::optional<fs::path>& data_dir) {
  TranscriptTails tails;
  if (!data_dir) return tails;
  tails.checkpoint_path = *data_dir / kCheckpointFile;
  std::ifstream in(*tails.checkpoint_path, std::ios::binary);
  if (!in) return tails;
  std::stringstream text;
  text << in.rdbuf();
  json doc = json::parse(text.str(), nullptr, false);
  if (!doc.is_object()) return tails;
  std::map<std::string, Checkpoint> loaded;
  for (auto& [agent, value] : doc.items()) {
    if (!value.is_object() || !value.contains("file") || !value["file"].is_string() || !value.contains("offset") ||
        !value["offset"].is_number_unsigned()) {
      return tails;  // malformed: nothing of it
    }
    loaded[agent] = Checkpoint{value["file"].get<std::string>(), value["offset"].get<uint64_t>()};
  }
  tails.checkpoints = std::move(loaded);
  return tails;
}

void save_transcript_checkpoints(const TranscriptTails& tails) {
  if (!tails.checkpoint_path) return;
  // Keys of agents this run does not know stay as the file had them.
  json doc = json::object();
  {
    std::ifstream in(*tails.checkpoint_path, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    json old = json::parse(text.str(), nullptr, false);
    if (old.is_object()) doc = std::move(old);
  }
  for (auto it = doc.begin(); it != doc.end();) {
    // Ours: every agent this run has a checkpoint or a tail for.
    it = tails.checkpoints.contains(it.key()) || tails.tails.contains(it.key()) ? doc.erase(it) : std::next(it);
  }
  for (const auto& [agent, cp] : tails.checkpoints) {
    json entry = json::object();
    entry["file"] = cp.file;
    entry["offset"] = cp.offset;
    doc[agent] = std::move(entry);
  }
  (void)common::atomic_write_file(*tails.checkpoint_path, doc.dump(2) + "\n");
}

void forward_tui_transcripts(const Sessions& sessions, TranscriptTails& tails,
                             const std::optional<std::string>& engine_url, common::ClientLog& log,
                             const TranscriptEnv& env) {
  const Instant now = env.now();
  if (tails.last_run && now - *tails.last_run < kTranscriptPace) return;
  tails.last_run = now;
  apply_results(tails, now);
  auto projects = claude_projects_dir(env.home);
  std::vector<WorkItem> items;
  for (const auto& [id, s] : sessions.by_id) {
    if (!s.started || s.token.empty() || !projects || !env.workspace) continue;
    // The token is valid on the engine that minted it, and goes nowhere else.
    if (!engine_url || !s.spawn_target || s.spawn_target->engine_url != *engine_url) continue;
    const fs::path workspace = env.workspace(id);
    auto file = newest_transcript(*projects / claude_project_folder_name(workspace));
    if (!file) continue;
    auto cwd = transcript_cwd(*file);
    if (!cwd) continue;
    if (same_place(*cwd, workspace)) {
      tails.refused.erase(id);
      std::optional<std::chrono::system_clock::time_point> launched;
      if (s.started_at) launched = std::chrono::system_clock::now() - (Clock::now() - *s.started_at);
      items.push_back(WorkItem{id, s.token, *file, launched});
      continue;
    }
    auto known = tails.refused.find(id);
    if (known != tails.refused.end() && known->second == *cwd) continue;
    tails.refused[id] = *cwd;
    const std::string line = fmt::format(
        "[gui] REFUSE-TAIL {}: session file cwd {} != workspace {} (lossy claude-project-dir encoding collided two "
        "workspaces; not tailing another agent's transcript)",
        id, *cwd, workspace.string());
    if (env.out) env.out(line);
    common::push_client_log(log, line);
  }
  if (!engine_url) return;
  for (const auto& item : items) advance(item, tails, *engine_url, now, env);
}

TranscriptPostResult run_transcript_post_worker(common::HttpClient& http, const TranscriptPostJob& job,
                                                std::stop_token stop) {
  TranscriptPostResult out{job.agent_id, job.file, job.end_offset, false};
  std::string base = job.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const json call{{"jsonrpc", "2.0"},
                  {"id", 1},
                  {"method", "agent.stream"},
                  {"params", {{"turn_id", ""}, {"session", job.session_id}, {"events", job.events}}}};
  common::HttpRequest req{"POST",
                          base + "/cap/v1/rpc",
                          {{"Authorization", "Bearer " + job.token}, {"content-type", "application/json"}},
                          call.dump()};
  auto answer = http.request(req, common::HttpLimits{kPostTimeout, common::kHttpDefaultAnswerCap, stop});
  if (!answer) {
    base::write_stderr_line(fmt::format("[tui-transcript] {}: agent.stream failed: {}", job.agent_id, answer.error()));
    return out;
  }
  if (answer->status < 200 || answer->status > 299) {
    base::write_stderr_line(fmt::format("[tui-transcript] {}: agent.stream HTTP {}", job.agent_id,
                                        common::status_with_reason(answer->status)));
    return out;
  }
  out.ok = true;
  return out;
}

void post_transcript_batch(TranscriptPostJob job, base::Sender<TranscriptPostResult> tx) {
  common::spawn_worker("gui-transcript", [job = std::move(job), tx = std::move(tx)](std::stop_token stop) {
    static const std::shared_ptr<common::HttpClient> http = common::curl_http_client();
    tx.send(run_transcript_post_worker(*http, job, stop));
  });
}

}  // namespace vumo::gui::hosting
