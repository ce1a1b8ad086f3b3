#include <pwd.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sink_internal.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/base/setting_env.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::sink {
namespace {

constexpr size_t kFirstOutputBytes = 256;

std::string os_type() {
  utsname u{};
  if (::uname(&u) != 0) return "unknown";
  std::string s = u.sysname;
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::array<uint8_t, 8> session_bytes() {
  std::array<uint8_t, 8> out{};
  std::ifstream in("/dev/urandom", std::ios::binary);
  if (in.read(reinterpret_cast<char*>(out.data()), out.size())) return out;
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  unsigned __int128 t = ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
  std::array<uint8_t, 20> seed{};
  for (size_t i = 0; i < 16; ++i) seed[i] = static_cast<uint8_t>(t >> (8 * i));
  auto pid = static_cast<uint32_t>(::getpid());
  for (size_t i = 0; i < 4; ++i) seed[16 + i] = static_cast<uint8_t>(pid >> (8 * i));
  auto digest = base::sha256(std::span<const uint8_t>(seed));
  std::copy_n(digest.begin(), 8, out.begin());
  return out;
}

}  // namespace

UtcTime utc_time(std::chrono::system_clock::time_point at) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  if (ms < 0) ms = 0;
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  thread_local std::time_t last_secs = -1;
  thread_local std::tm last_tm{};
  if (secs != last_secs) {
    ::gmtime_r(&secs, &last_tm);
    last_secs = secs;
  }
  return UtcTime{last_tm, static_cast<int>(ms % 1000)};
}

namespace {

void append_digits(std::string& out, int value, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<size_t>(width));
}

}  // namespace

void append_clock_time(std::string& out, const UtcTime& t) {
  append_digits(out, t.tm.tm_hour, 2);
  out += ':';
  append_digits(out, t.tm.tm_min, 2);
  out += ':';
  append_digits(out, t.tm.tm_sec, 2);
  out += '.';
  append_digits(out, t.ms, 3);
  out += 'Z';
}

std::string rfc3339(std::chrono::system_clock::time_point at) {
  const UtcTime t = utc_time(at);
  std::string out;
  out.reserve(24);
  const int year = t.tm.tm_year + 1900;
  if (year <= 9999)
    append_digits(out, year, 4);
  else
    out += std::to_string(year);
  out += '-';
  append_digits(out, t.tm.tm_mon + 1, 2);
  out += '-';
  append_digits(out, t.tm.tm_mday, 2);
  out += 'T';
  append_clock_time(out, t);
  return out;
}

nlohmann::json resource_object(const SinkResource& resource) {
  return {{"service.name", resource.service_name},
          {"service.version", resource.service_version},
          {"os.type", resource.os_type},
          {"process.pid", resource.pid},
          {"session.id", resource.session_id}};
}

std::string resource_json(const SinkResource& resource) {
  return resource_object(resource).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void add_process_usage(nlohmann::json& attributes) {
  if (auto u = read_process_usage()) {
    attributes["process.peak_rss_mb"] = u->peak_rss_bytes >> 20;
    attributes["process.cpu_ms"] = u->cpu_ms;
  }
}

std::optional<std::string> sink_home_dir() {
  if (auto h = base::env_raw("HOME"); h && !h->empty()) return h;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && *result->pw_dir != '\0') {
    return std::string(result->pw_dir);
  }
  return std::nullopt;
}

std::string agent_id_hash(std::string_view agent_id) {
  auto digest = base::sha256(agent_id);
  return base::to_hex(std::span<const uint8_t>(digest.data(), 8));
}

std::optional<ProcessUsage> read_process_usage() {
  rusage ru{};
  if (::getrusage(RUSAGE_SELF, &ru) != 0) return std::nullopt;
  ProcessUsage u;
  u.peak_rss_bytes = static_cast<uint64_t>(ru.ru_maxrss) * 1024;  // KiB on Linux
  auto micros = [](const timeval& tv) {
    return static_cast<uint64_t>(tv.tv_sec) * 1'000'000 + static_cast<uint64_t>(tv.tv_usec);
  };
  uint64_t total = 0;
  if (__builtin_add_overflow(micros(ru.ru_utime), micros(ru.ru_stime), &total)) total = UINT64_MAX;
  u.cpu_ms = total / 1000;
  return u;
}

std::optional<uint64_t> read_current_rss_bytes() {
  std::ifstream in("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  if (!(in >> size >> resident)) return std::nullopt;
  long page = ::sysconf(_SC_PAGESIZE);
  return resident * static_cast<uint64_t>(page > 0 ? page : 4096);
}

std::string scrub_sink_text(std::string_view text) {
  auto home = sink_home_dir();
  if (!home || home->empty() || *home == "/") return std::string(text);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(*home, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out += '~';
    pos = hit + home->size();
  }
  out.append(text.substr(pos));
  return out;
}

SinkResource build_sink_resource(SinkService service, std::string_view version) {
  SinkResource r;
  r.service_name = std::string(service_text(service));
  r.service_version = std::string(version);
  r.os_type = os_type();
  r.pid = static_cast<uint32_t>(::getpid());
  auto b = session_bytes();
  r.session_id = base::to_hex(std::span<const uint8_t>(b));
  return r;
}

std::string write_sink_record(Severity severity, EventCode code, const Fields& f, const SinkResource& resource) {
  nlohmann::json attrs = nlohmann::json::object();
  attrs["event.code"] = event_code_text(code);
  if (f.detail) attrs["detail"] = scrub_sink_text(*f.detail);
  if (f.exit_code) attrs["exit_code"] = *f.exit_code;
  if (f.io_kind) attrs["io_kind"] = io_kind_name(*f.io_kind);
  if (f.binary_name) attrs["binary_name"] = scrub_sink_text(*f.binary_name);
  if (f.search_dirs) {
    auto dirs = nlohmann::json::array();
    for (const auto& d : *f.search_dirs) dirs.push_back(scrub_sink_text(d));
    attrs["search_dirs"] = std::move(dirs);
  }
  if (f.duration_ms) attrs["duration_ms"] = *f.duration_ms;
  if (f.audio_bytes) attrs["audio_bytes"] = *f.audio_bytes;
  if (f.http_route) attrs["http.route"] = scrub_sink_text(*f.http_route);
  if (f.http_status) attrs["http.status"] = *f.http_status;
  if (f.incident) attrs["incident"] = *f.incident;
  if (f.first_output) {
    attrs["first_output"] = scrub_sink_text(base::utf8_cut_bytes(*f.first_output, kFirstOutputBytes));
  }
  if (f.agent_id) attrs["agent.id_hash"] = agent_id_hash(*f.agent_id);
  if (f.dropped) attrs["dropped"] = *f.dropped;
  if (severity == Severity::Error) add_process_usage(attrs);
  nlohmann::json record = {
      {"attributes", std::move(attrs)},
      {"body", event_code_text(code)},
      {"resource", resource_object(resource)},
      {"severity_number", severity_number(severity)},
      {"severity_text", severity_text(severity)},
      {"timestamp", rfc3339(std::chrono::system_clock::now())},
      {"v", 1},
  };
  // Texts from outside may hold invalid UTF-8; a diagnostic line must still come out.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vumo::sink
