#include <cerrno>

#include <fmt/format.h>

#include "sink_internal.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::sink {
namespace {

constexpr std::string_view kSeverity[] = {"DEBUG", "INFO", "WARN", "ERROR"};
constexpr std::string_view kService[] = {"vumo-gui", "vumo-control", "vumo-runtime", "vumo-engine"};
constexpr std::string_view kCodes[] = {"gui.agent.binary_not_found",
                                       "gui.agent.spawn_failed",
                                       "gui.agent.exited_immediately",
                                       "gui.pty.open_failed",
                                       "gui.agent.start_refused",
                                       "gui.agent.started",
                                       "gui.agent.exited",
                                       "gui.diag",
                                       "control.http.internal_error",
                                       "control.http.request",
                                       "runtime.webhook.error",
                                       "runtime.persist.failed",
                                       "runtime.auth.error",
                                       "runtime.auth.refreshed",
                                       "runtime.auth.reject.expired",
                                       "runtime.auth.reject.epoch_revoked",
                                       "runtime.auth.reject.swarm_mismatch",
                                       "runtime.auth.reject.unknown_token",
                                       "runtime.endpoint.served",
                                       "engine.body.spawn_failed",
                                       "engine.body.exited",
                                       "engine.agent.started_not_streaming",
                                       "voice.mic_denied",
                                       "voice.no_input_device",
                                       "voice.too_long",
                                       "voice.empty_audio",
                                       "voice.empty_transcript",
                                       "voice.cap_exceeded",
                                       "voice.box_cap_exceeded",
                                       "voice.key_unavailable",
                                       "voice.stt_401",
                                       "voice.stt_429",
                                       "voice.stt_5xx",
                                       "voice.vendor_error",
                                       "voice.net_unreachable",
                                       "voice.timeout",
                                       "voice.stale_result",
                                       "sink.self.dropped",
                                       "sink.self.write_failed",
                                       "sink.self.dir_unavailable",
                                       "log.line"};
static_assert(std::size(kCodes) == static_cast<size_t>(EventCode::LogLine) + 1);

constexpr std::string_view kIoKinds[] = {
    "NotFound",     "PermissionDenied", "ConnectionRefused", "ConnectionReset", "ConnectionAborted",
    "NotConnected", "AddrInUse",        "AddrNotAvailable",  "BrokenPipe",      "AlreadyExists",
    "WouldBlock",   "InvalidInput",     "InvalidData",       "TimedOut",        "WriteZero",
    "Interrupted",  "Unsupported",      "UnexpectedEof",     "OutOfMemory",     "Other"};
static_assert(std::size(kIoKinds) == static_cast<size_t>(IoKind::Other) + 1);

template <class T>
std::string debug_value(const T& v) {
  return fmt::format("{}", v);
}

std::string debug_value(const std::string& s) { return base::debug_quoted(s); }
std::string debug_value(IoKind k) { return std::string(io_kind_name(k)); }
std::string debug_value(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + base::debug_quoted(v[i]);
  return out + "]";
}

template <class T>
std::string debug_opt(const std::optional<T>& v) {
  return v ? "Some(" + debug_value(*v) + ")" : "None";
}

}  // namespace

std::string_view severity_text(Severity s) { return kSeverity[static_cast<size_t>(s) & 3]; }
int severity_number(Severity s) { return static_cast<int>(s) * 4 + 5; }
std::string_view service_text(SinkService s) { return kService[static_cast<size_t>(s) & 3]; }
std::string_view event_code_text(EventCode c) {
  auto i = static_cast<size_t>(c);
  return i < std::size(kCodes) ? kCodes[i] : std::string_view("unknown");
}
std::string_view io_kind_name(IoKind k) {
  auto i = static_cast<size_t>(k);
  return i < std::size(kIoKinds) ? kIoKinds[i] : std::string_view("Other");
}

IoKind io_kind_from_errno(int err) {
  switch (err) {
    case ENOENT:
      return IoKind::NotFound;
    case EACCES:
    case EPERM:
      return IoKind::PermissionDenied;
    case ECONNREFUSED:
      return IoKind::ConnectionRefused;
    case ECONNRESET:
      return IoKind::ConnectionReset;
    case ECONNABORTED:
      return IoKind::ConnectionAborted;
    case ENOTCONN:
      return IoKind::NotConnected;
    case EADDRINUSE:
      return IoKind::AddrInUse;
    case EADDRNOTAVAIL:
      return IoKind::AddrNotAvailable;
    case EPIPE:
      return IoKind::BrokenPipe;
    case EEXIST:
      return IoKind::AlreadyExists;
    case EAGAIN:
      return IoKind::WouldBlock;
    case EINVAL:
      return IoKind::InvalidInput;
    case ETIMEDOUT:
      return IoKind::TimedOut;
    case EINTR:
      return IoKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP:
      return IoKind::Unsupported;
    case ENOMEM:
      return IoKind::OutOfMemory;
    default:
      return IoKind::Other;
  }
}

std::string fields_debug(const Fields& f) {
  // The agent identifier is shown hashed here too: it is never written in clear.
  std::optional<std::string> agent;
  if (f.agent_id) agent = agent_id_hash(*f.agent_id);
  return fmt::format(
      "Fields {{ detail: {}, exit_code: {}, io_kind: {}, binary_name: {}, search_dirs: {}, "
      "duration_ms: {}, audio_bytes: {}, http_route: {}, http_status: {}, incident: {}, "
      "first_output: {}, agent_id: {}, dropped: {} }}",
      debug_opt(f.detail), debug_opt(f.exit_code), debug_opt(f.io_kind), debug_opt(f.binary_name),
      debug_opt(f.search_dirs), debug_opt(f.duration_ms), debug_opt(f.audio_bytes), debug_opt(f.http_route),
      debug_opt(f.http_status), debug_opt(f.incident), debug_opt(f.first_output), debug_opt(agent),
      debug_opt(f.dropped));
}

}  // namespace vumo::sink
