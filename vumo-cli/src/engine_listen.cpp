#include "engine_listen.hpp"

#include <signal.h>

#include <cerrno>
#include <cstdint>

#include "toml_files.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/cli/environment.hpp"
#include "vumo/cli/http_client.hpp"
#include "vumo/cli/target.hpp"

namespace fs = std::filesystem;

namespace vumo::cli {
namespace {

// A record left by an engine that was killed names a pid nobody runs.
bool process_alive(int64_t pid) {
  if (pid <= 0 || pid > INT32_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// A wildcard bind says where the engine listens, not where to connect.
std::string connect_address(std::string_view bind) {
  if (bind.starts_with("0.0.0.0:")) return "127.0.0.1" + std::string(bind.substr(7));
  if (bind.starts_with("[::]:")) return "[::1]" + std::string(bind.substr(4));
  return std::string(bind);
}

}  // namespace

bool engine_answers(std::string_view url) {
  HttpRequest request;
  request.url = std::string(url) + "/healthz";
  request.timeout = kProbeTimeout;
  return static_cast<bool>(http_send(request));
}

std::optional<std::string> live_listen_url(const fs::path& dir) {
  const auto record = read_toml(dir / kListenFileName);
  if (!record) return std::nullopt;
  const auto* pid = record->get_as<int64_t>("pid");
  const auto bind = toml_string(*record, "webhook_bind");
  if (pid == nullptr || !bind || !process_alive(pid->get())) return std::nullopt;
  const std::string_view trimmed = base::utf8_trim(*bind);
  if (trimmed.empty()) return std::nullopt;
  std::string url = without_trailing_slashes("http://" + connect_address(trimmed));
  if (!engine_answers(url)) return std::nullopt;
  return url;
}

LocalAddress local_engine_address(const fs::path& dir, const toml::table& config) {
  if (auto live = live_listen_url(dir)) return {std::move(*live), LocalAddress::Source::kListenFile, true};
  LocalAddress out;
  const auto bind = toml_string(config, "webhook_bind");
  out.source = bind ? LocalAddress::Source::kConfig : LocalAddress::Source::kDefault;
  out.url = without_trailing_slashes("http://" + bind.value_or("127.0.0.1:7777"));
  out.answers = !is_plain_http_off_machine(out.url) && engine_answers(out.url);
  return out;
}

std::string local_engine_url() {
  auto dir = data_dir();
  if (!dir) return "http://127.0.0.1:7777";
  return local_engine_address(*dir, read_toml(*dir / "config.toml").value_or(toml::table{})).url;
}

}  // namespace vumo::cli
