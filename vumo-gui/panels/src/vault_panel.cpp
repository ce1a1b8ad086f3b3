#include "vumo/gui/panels/vault_panel.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/core/types.hpp"
#include "vumo/gui/account/access_token.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/common/workers.hpp"

namespace vumo::gui::panels {
namespace {

namespace vr = connection::vault_reply;

std::string_view trim_ws(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

bool blank(std::string_view s) { return trim_ws(s).empty(); }

bool quoted_by(std::string_view v, char q) { return v.size() >= 2 && v.front() == q && v.back() == q; }

void wipe_pairs(std::vector<std::pair<std::string, std::string>>& pairs) {
  for (auto& pair : pairs) connection::wipe_secret(pair.second);
  pairs.clear();
}

const connection::OperatorApiTarget* api_of(const VaultPanel& panel) {
  return std::get_if<connection::OperatorApiTarget>(&panel.target);
}

// Reads at most `cap` + 1 bytes, so a larger file is told apart without
// being read whole.
std::optional<std::string> read_capped(const std::string& path, size_t cap, bool& too_large) {
  too_large = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[16384];
  bool ok = true;
  while (out.size() <= cap) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) {
    connection::wipe_secret(out);
    return std::nullopt;
  }
  if (out.size() > cap) {
    too_large = true;
    connection::wipe_secret(out);
    return std::nullopt;
  }
  return out;
}

}  // namespace

VaultPanel::VaultPanel() {
  spawn = [](std::string name, std::function<void(std::stop_token)> fn) {
    common::spawn_worker(std::move(name), std::move(fn));
  };
}

VaultPanel::~VaultPanel() {
  connection::wipe_secret(value_input);
  connection::wipe_secret(import_text);
}

std::string vault_scope(std::string_view node_name) { return core::sanitize_identifier(node_name); }

EnvPairs parse_env_text(std::string_view text) {
  EnvPairs out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    line = trim_ws(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() >= 7 && line.starts_with("export ")) line = trim_ws(line.substr(7));
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      ++out.skipped;
      continue;
    }
    const std::string_view key = trim_ws(line.substr(0, eq));
    if (key.empty()) {
      ++out.skipped;
      continue;
    }
    std::string name = core::sanitize_identifier(key);
    if (name == "_") {
      ++out.skipped;
      continue;
    }
    std::string_view value = trim_ws(line.substr(eq + 1));
    if (quoted_by(value, '"') || quoted_by(value, '\'')) value = value.substr(1, value.size() - 2);
    out.pairs.emplace_back(std::move(name), std::string(value));
  }
  return out;
}

void ensure_vault_scope(VaultPanel& panel, std::string_view node_name) {
  std::string s = vault_scope(node_name);
  if (s == panel.scope) return;
  panel.scope = std::move(s);
  panel.entries.clear();
  panel.name_input.clear();
  connection::wipe_secret(panel.value_input);
  connection::wipe_secret(panel.import_text);
  panel.status.clear();
  // A set or import still running for the vault left behind answers for
  // its own scope and is dropped, so it must not keep this vault's forms
  // switched off.
  panel.busy = false;
  panel.keep_status = false;
  refresh_secret_list(panel);
}

void refresh_secret_list(VaultPanel& panel, bool quiet) {
  const auto* api = api_of(panel);
  if (api == nullptr) {
    if (!quiet) panel.status = std::get<std::string>(panel.target);
    return;
  }
  panel.loading = true;
  panel.keep_status = quiet;
  if (!quiet) panel.status = "loading\u2026";
  panel.spawn("gui-vault-list", [tx = panel.tx, base = api->base_url, key = api->api_key, scope = panel.scope](
                                    std::stop_token) { connection::run_secret_list_worker(tx, base, key, scope); });
}

void set_secret(VaultPanel& panel) {
  if (blank(panel.name_input) || panel.value_input.empty()) {
    panel.status = "name and value required";
    return;
  }
  std::string name = core::sanitize_identifier(panel.name_input);
  const auto* api = api_of(panel);
  if (api == nullptr) {
    panel.status = std::get<std::string>(panel.target);
    return;
  }
  panel.busy = true;
  panel.status = fmt::format("setting {}\u2026", name);
  std::string value = panel.value_input;
  connection::wipe_secret(panel.value_input);
  panel.spawn("gui-vault-set", [tx = panel.tx, base = api->base_url, key = api->api_key, scope = panel.scope,
                                name = std::move(name), value = std::move(value)](std::stop_token) mutable {
    connection::run_secret_upload_worker(tx, base, key, scope, name, std::move(value));
    connection::wipe_secret(value);
  });
}

void import_env_text(VaultPanel& panel, std::string_view text) {
  EnvPairs parsed = parse_env_text(text);
  const size_t n = parsed.pairs.size();
  if (n == 0) {
    panel.status = fmt::format("nothing to import ({} line(s) had no KEY=value)", parsed.skipped);
    return;
  }
  const auto* api = api_of(panel);
  if (api == nullptr) {
    panel.status = std::get<std::string>(panel.target);
    wipe_pairs(parsed.pairs);
    return;
  }
  panel.busy = true;
  panel.status = parsed.skipped > 0
                     ? fmt::format("importing {} secret(s) ({} line(s) skipped)\u2026", n, parsed.skipped)
                     : fmt::format("importing {} secret(s)\u2026", n);
  panel.spawn("gui-vault-imp", [tx = panel.tx, base = api->base_url, key = api->api_key, scope = panel.scope,
                                pairs = std::move(parsed.pairs)](std::stop_token) mutable {
    connection::run_secret_import_worker(tx, base, key, scope, std::move(pairs));
    wipe_pairs(pairs);
  });
}

void apply_vault_result(VaultPanel& panel, VaultReply reply) {
  const std::string& scope = std::visit([](const auto& r) -> const std::string& { return r.vault; }, reply);
  if (scope != panel.scope) return;
  if (auto* listed = std::get_if<vr::SecretsListed>(&reply)) {
    panel.entries = std::move(listed->entries);
    panel.loading = false;
    if (!std::exchange(panel.keep_status, false)) panel.status = fmt::format("{} secret(s)", panel.entries.size());
  } else if (auto* set = std::get_if<vr::Uploaded>(&reply)) {
    panel.busy = false;
    panel.name_input.clear();
    connection::wipe_secret(panel.value_input);
    panel.status = "\u2713 set " + set->name;
    refresh_secret_list(panel, true);
  } else if (auto* done = std::get_if<vr::ImportDone>(&reply)) {
    panel.busy = false;
    if (done->failures.empty()) {
      connection::wipe_secret(panel.import_text);
      panel.status = fmt::format("\u2713 imported {} secret(s)", done->imported);
    } else {
      panel.status =
          fmt::format("imported {}, {} failed: {}", done->imported, done->failures.size(), done->failures.front());
    }
    refresh_secret_list(panel, true);
  } else {
    panel.loading = false;
    panel.busy = false;
    panel.status = "error: " + std::get<vr::Failed>(reply).text;
  }
}

void poll_vault_results(VaultPanel& panel) {
  while (auto reply = panel.rx->try_recv()) apply_vault_result(panel, std::move(*reply));
  while (auto dropped = panel.drops.rx->try_recv()) {
    if (dropped->scope != panel.scope) {
      if (dropped->text) connection::wipe_secret(*dropped->text);
      continue;
    }
    if (dropped->text) {
      import_env_text(panel, *dropped->text);
      connection::wipe_secret(*dropped->text);
    } else {
      panel.status = dropped->status;
    }
  }
}

DroppedEnvText read_dropped_env_file(const std::string& scope, const terminals::DroppedFile& file) {
  DroppedEnvText out{scope, std::nullopt, "dropped file is not readable UTF-8 text"};
  std::optional<std::string> text;
  if (file.path) {
    bool too_large = false;
    text = read_capped(*file.path, kMaxDroppedEnvBytes, too_large);
    if (too_large) {
      out.status = "dropped file is too large for a .env import (over 1 MiB)";
      return out;
    }
  } else if (file.bytes) {
    if (file.bytes->size() > kMaxDroppedEnvBytes) {
      out.status = "dropped file is too large for a .env import (over 1 MiB)";
      return out;
    }
    text = *file.bytes;
  }
  if (!text) return out;
  if (!base::utf8_valid(*text)) {
    connection::wipe_secret(*text);
    return out;
  }
  out.text = std::move(text);
  out.status.clear();
  return out;
}

void import_dropped_files(VaultPanel& panel, std::vector<terminals::DroppedFile> files) {
  if (files.empty()) return;
  // One reader for the whole drop keeps the files' imports in drop order.
  panel.spawn("gui-vault-drop",
              [tx = panel.drops.tx, scope = panel.scope, files = std::move(files)](std::stop_token) mutable {
                for (const auto& file : files) tx.send(read_dropped_env_file(scope, file));
                for (auto& file : files)
                  if (file.bytes) connection::wipe_secret(*file.bytes);
              });
}

void set_vault_target(VaultPanel& panel, const connection::OperatorApi& api,
                      const std::optional<std::string>& access_token) {
  panel.target_label = api.label;
  const auto* t = std::get_if<connection::OperatorApiTarget>(&api.target);
  if (t != nullptr && access_token && !access_token->empty() && t->api_key == *access_token) {
    panel.target = std::string("refusing to send the control-plane access token to an engine's vault");
    return;
  }
  panel.target = api.target;
}

void refresh_vault_panel_target(ecs::World& world) {
  auto* panel = world.get_resource<VaultPanel>();
  const auto* api = world.get_resource<connection::OperatorApi>();
  if (panel == nullptr) return;
  const auto* token = world.get_resource<account::AccessToken>();
  set_vault_target(*panel, api != nullptr ? *api : connection::OperatorApi{},
                   token != nullptr ? token->get() : std::nullopt);
}

}  // namespace vumo::gui::panels
