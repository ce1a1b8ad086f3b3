#pragma once
// The event sink: a process-wide structured diagnostic log written as JSON
// Lines in the OpenTelemetry log shape (severity, body, attributes, resource).
//
// sink_emit formats the record on the calling thread and hands the line to a
// bounded queue (4,096 lines); it never waits for the disk. A full queue drops
// the record and counts it; the count is reported by a later emit as a WARN
// "sink.self.dropped" record. One writer thread ("vumo-sink-writer") appends
// the lines to "<service>.jsonl" in the log folder, syncs after ERROR records,
// rotates past 5 MiB keeping five generations, and falls back to standard
// error when the file cannot be written. The sink's folders are owner-only
// (0700), its files 0600, and its files are never opened through a symbolic
// link. Besides the event records it holds the lines the program shows on
// its terminal, as "log.line" records (vumo/sink/terminal.hpp).
//
//   vumo::sink::init_sink(SinkService::Engine, "1.2.3");
//   Fields f; f.detail = "spawn failed"; f.exit_code = 127;
//   vumo::sink::sink_emit(Severity::Error, EventCode::EngineBodySpawnFailed, std::move(f));

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vumo::sink {

enum class Severity : uint8_t { Debug = 0, Info = 1, Warn = 2, Error = 3 };
std::string_view severity_text(Severity s);
// index * 4 + 5: the OpenTelemetry severity number.
int severity_number(Severity s);

enum class SinkService : uint8_t { Gui = 0, Control = 1, Runtime = 2, Engine = 3 };
std::string_view service_text(SinkService s);

enum class EventCode : uint8_t {
  GuiAgentBinaryNotFound,
  GuiAgentSpawnFailed,
  GuiAgentExitedImmediately,
  GuiPtyOpenFailed,
  GuiAgentStartRefused,
  GuiAgentStarted,
  GuiAgentExited,
  GuiDiag,
  ControlHttpInternalError,
  ControlHttpRequest,
  RuntimeWebhookError,
  RuntimePersistFailed,
  RuntimeAuthError,
  RuntimeAuthRefreshed,
  RuntimeAuthRejectExpired,
  RuntimeAuthRejectEpochRevoked,
  RuntimeAuthRejectSwarmMismatch,
  RuntimeAuthRejectUnknownToken,
  RuntimeEndpointServed,
  EngineBodySpawnFailed,
  EngineBodyExited,
  EngineAgentStartedNotStreaming,
  VoiceMicDenied,
  VoiceNoInputDevice,
  VoiceTooLong,
  VoiceEmptyAudio,
  VoiceEmptyTranscript,
  VoiceCapExceeded,
  VoiceBoxCapExceeded,
  VoiceKeyUnavailable,
  VoiceStt401,
  VoiceStt429,
  VoiceStt5xx,
  VoiceVendorError,
  VoiceNetUnreachable,
  VoiceTimeout,
  VoiceStaleResult,
  SinkSelfDropped,
  SinkSelfWriteFailed,
  SinkSelfDirUnavailable,
  // One line the program showed on its terminal (terminal.hpp).
  LogLine,
};
// "gui.agent.binary_not_found" ... "sink.self.dir_unavailable", "log.line".
std::string_view event_code_text(EventCode c);

// Category of an I/O error, named as in the "io_kind" attribute.
enum class IoKind : uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
};
std::string_view io_kind_name(IoKind k);
IoKind io_kind_from_errno(int err);

// The caller's optional attributes of one record. Texts from outside are
// scrubbed of the home folder; agent_id is only ever written hashed.
struct Fields {
  std::optional<std::string> detail;
  std::optional<int32_t> exit_code;
  std::optional<IoKind> io_kind;
  std::optional<std::string> binary_name;
  std::optional<std::vector<std::string>> search_dirs;
  std::optional<uint64_t> duration_ms;
  std::optional<uint64_t> audio_bytes;
  std::optional<std::string> http_route;
  std::optional<uint16_t> http_status;
  std::optional<std::string> incident;
  std::optional<std::string> first_output;
  std::optional<std::string> agent_id;
  std::optional<uint64_t> dropped;
};

// "Fields { detail: Some(\"x\"), exit_code: None, ... }"
std::string fields_debug(const Fields& f);

struct SinkResource {
  std::string service_name;
  std::string service_version;
  std::string os_type;
  uint32_t pid = 0;
  std::string session_id;  // 16 lowercase hex digits, new per process start
};
SinkResource build_sink_resource(SinkService service, std::string_view version);

// One finished record line (no line feed).
std::string write_sink_record(Severity severity, EventCode code, const Fields& fields, const SinkResource& resource);

// The record of one terminal line: `line` is "[component] text" (or a text
// without a tag, which then has no "component" attribute); the body is the
// text, scrubbed. Same shape and key order as write_sink_record's, with the
// code "log.line".
std::string write_line_record(Severity severity, std::string_view line, std::chrono::system_clock::time_point at,
                              const SinkResource& resource);

// Replaces the home folder text by "~" (unchanged when home is unknown or "/").
std::string scrub_sink_text(std::string_view text);

// A terminal line whose record the writer thread makes (write_line_record's
// bytes), so the thread that logged it pays for a copy of the line only.
struct PendingLineRecord {
  Severity severity = Severity::Info;
  std::chrono::system_clock::time_point at;
  std::shared_ptr<const std::string> resource_json;
};

struct SinkItem {
  SinkItem() = default;
  SinkItem(std::string line, bool sync, std::optional<PendingLineRecord> pending = std::nullopt)
      : line(std::move(line)), sync(sync), pending(std::move(pending)) {}

  std::string line;  // the record; while `pending`, the terminal line it is made of
  bool sync = false;
  std::optional<PendingLineRecord> pending;
};

// The item's record line, made now when it is still pending.
const std::string& sink_item_record(SinkItem& item);

// A terminal line as shown, with its level and the time it was stamped.
struct TimedLine {
  Severity severity = Severity::Info;
  std::chrono::system_clock::time_point at;
  std::string line;
};

class SinkQueue;  // bounded multi-producer single-consumer queue of SinkItem

// The sink object. The process-wide one comes from init_sink; tests may build
// their own around a queue they drain themselves.
class LogSink {
 public:
  LogSink(std::shared_ptr<SinkQueue> queue, SinkResource resource);
  void emit(Severity severity, EventCode code, Fields fields);
  // Several terminal lines' records, queued in order under one lock; each
  // is made by the writer thread (ERROR lines at once, as they carry the
  // process's usage at the time).
  void record_lines(std::vector<TimedLine> lines);
  const SinkResource& resource() const { return resource_; }
  uint64_t pending_drops() const { return dropped_.load(); }

 private:
  void enqueue(SinkItem item);
  void report_drops();
  std::shared_ptr<SinkQueue> queue_;
  SinkResource resource_;
  std::shared_ptr<const std::string> resource_json_;  // the "resource" object every line record repeats
  std::atomic<uint64_t> dropped_{0};
};

// The first call creates the sink and starts its writer; later calls return it.
LogSink& init_sink(SinkService service, std::string_view version);
LogSink* sink_get();
// Writes out what is queued and joins the writer thread; emits after it are
// dropped (and counted). For the end of a program's main, so no thread of the
// sink runs while the process exits; a second call does nothing.
void shutdown_sink();
// Never fails, callable from any thread. Before init_sink: one line on stderr.
void sink_emit(Severity severity, EventCode code, Fields fields);
// The records of several lines, queued in order at once (nothing before
// init_sink or after shutdown_sink).
void sink_record_lines(std::vector<TimedLine> lines);

// The Prometheus text of the process's memory and CPU use.
std::string process_metrics_text(std::string_view service_label);
// A label value as the Prometheus text format requires it inside its double
// quotes: backslash, double quote and line feed escaped. Every metrics text
// of the process labels its samples through it.
std::string escape_label_value(std::string_view value);

// --- writer pieces, exposed for tests ---------------------------------------

inline constexpr size_t kSinkQueueCapacity = 4096;
inline constexpr uint64_t kSinkRotateBytes = 5'242'880;
inline constexpr int kSinkGenerations = 5;

std::shared_ptr<SinkQueue> new_sink_queue(size_t capacity);
// False when full or the writer is gone.
bool sink_queue_try_push(SinkQueue& q, SinkItem item);
// Pushes the items in order while they fit; answers how many were refused.
size_t sink_queue_try_push_all(SinkQueue& q, std::vector<SinkItem>& items);
std::vector<SinkItem> sink_queue_drain(SinkQueue& q);
void sink_queue_close_senders(SinkQueue& q);

// VUMO_LOG_DIR, else JAXO_LOG_DIR (each when not blank, used untrimmed), else
// $XDG_STATE_HOME/jaxo/logs or ~/.local/state/jaxo/logs, else <tmp>/jaxo-logs.
std::filesystem::path resolve_log_dir();
// "<path>.<generation>"
std::filesystem::path rotated_log_path(const std::filesystem::path& path, int generation);
// Runs the writer on the calling thread until the queue's senders are gone.
void sink_writer_loop(std::shared_ptr<SinkQueue> queue, const std::filesystem::path& path, uint64_t rotate_bytes,
                      int generations);

}  // namespace vumo::sink
