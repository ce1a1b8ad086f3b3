#include "vumo/gui/connection/swarm_menu.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vumo/base/log.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/connection/local_engine.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"
#include "vumo/gui/connection/targets.hpp"
#include "vumo/gui/connection/text.hpp"

namespace vumo::gui::connection {
namespace {

// One locked edit of the file; the copy becomes what was saved.
template <class Edit>
auto edit_registry(files::SwarmRegistryFile& file, SwarmMenuState& menu, Edit&& edit) {
  return files::edit_swarm_registry(file, [&](files::SwarmRegistry& reg) {
    auto result = edit(reg);
    menu.registry = reg;
    return result;
  });
}

void request_connect(const files::SwarmEntry& entry, std::optional<common::ConnectTarget>& pending) {
  auto target = connect_request_for_entry(entry);
  if (!target) {
    base::write_stderr_line(fmt::format("[swarm] cannot connect to '{}': {}", entry.name, target.error()));
    return;
  }
  pending = std::move(*target);
}

void add_remote(files::SwarmRegistryFile& file, SwarmMenuState& menu, const MenuAddRemote& add,
                const std::optional<std::string>& session, std::optional<common::ConnectTarget>& pending) {
  files::SwarmEntry entry;
  entry.name = add.name;
  entry.kind = files::SwarmKind::Remote;
  entry.url = std::string(strip_trailing_slashes(add.url));
  if (!add.api_key.empty()) entry.api_key = add.api_key;
  entry.session_token = session;
  auto saved =
      edit_registry(file, menu, [&](files::SwarmRegistry& reg) { return files::upsert_swarm_entry(file, reg, entry); });
  if (!saved) base::write_stderr_line(fmt::format("[swarm] could not save remote '{}': {}", add.name, saved.error()));
  request_connect(entry, pending);
}

void add_local(files::SwarmRegistryFile& file, SwarmMenuState& menu, const MenuAddLocal& add,
               std::optional<common::ConnectTarget>& pending) {
  auto ports = assign_local_ports(std::nullopt, std::nullopt,
                                  ports_of_other_swarms(swarm_menu_registry(file, menu).swarm, add.name));
  if (!ports) {
    base::write_stderr_line(fmt::format("[swarm] could not assign ports for '{}': {}", add.name, ports.error()));
    menu.error = ports.error();
    return;
  }
  files::SwarmEntry entry;
  entry.name = add.name;
  entry.kind = files::SwarmKind::Local;
  entry.data_dir = new_local_data_dir(add.name);
  entry.engine_bind = ports->first.to_string();
  entry.webhook_bind = ports->second.to_string();
  // The engine's keys will live there: closed to everyone else from the start.
  if (auto made = make_private_dirs(*entry.data_dir); !made) {
    base::write_stderr_line(fmt::format("[swarm] could not create {}: {}", *entry.data_dir, made.error()));
  }
  auto saved =
      edit_registry(file, menu, [&](files::SwarmRegistry& reg) { return files::upsert_swarm_entry(file, reg, entry); });
  if (!saved) base::write_stderr_line(fmt::format("[swarm] could not save local '{}': {}", add.name, saved.error()));
  request_connect(entry, pending);
}

void start_login(SwarmMenuState& menu, MenuAddRemote add, std::string email) {
  if (!menu.http) menu.http = common::curl_http_client();
  ++menu.logins_in_flight;
  menu.logins.push_back({add.name, add.url, std::chrono::steady_clock::now()});
  common::spawn_worker("gui-login", [tx = menu.tx, http = menu.http, add = std::move(add),
                                     email = std::move(email)](std::stop_token stop) mutable {
    const std::string url(strip_trailing_slashes(add.url));
    auto session = engine_login(*http, url, email, add.password, stop);
    add.password.clear();
    RemoteLogin done{add, std::nullopt, std::nullopt};
    if (session) {
      base::write_stdout_line(fmt::format("[swarm] logged in to '{}' as {}", add.name, email));
      done.session = std::move(*session);
    } else {
      base::write_stderr_line(
          fmt::format("[swarm] login to '{}' failed: {} \u2014 connecting anonymously", add.name, session.error()));
      done.error = session.error();
    }
    tx.send(std::move(done));
  });
}

}  // namespace

const files::SwarmRegistry& swarm_menu_registry(files::SwarmRegistryFile& file, SwarmMenuState& menu) {
  if (!menu.registry) menu.registry = files::load_swarm_registry(file);
  return *menu.registry;
}

base::Result<std::string> engine_login(common::HttpClient& http, const std::string& url, const std::string& email,
                                       const std::string& password, std::stop_token stop) {
  common::HttpRequest req;
  req.method = "POST";
  req.url = url + "/auth/login";
  req.headers = {{"content-type", "application/json"}};
  req.body = nlohmann::json{{"email", email}, {"password", password}}.dump();
  // The password is a credential: https, or http to this machine only.
  auto parts = common::url_parts(req.url);
  if (!parts || (parts->scheme != "https" && !(parts->scheme == "http" && common::is_loopback_host(parts->host)))) {
    return base::Err("login request failed: refusing to send credentials over http to {}", parts ? parts->host : url);
  }
  common::HttpLimits limits;
  limits.timeout = kEngineLoginTimeout;
  limits.stop = std::move(stop);
  auto answer = http.request(req, limits);
  if (!answer) return base::Err("login request failed: {}", answer.error());
  if (answer->status == 401) return base::Err("invalid credentials");
  if (answer->status < 200 || answer->status > 299) return base::Err("login failed ({})", status_text(answer->status));
  auto body = nlohmann::json::parse(answer->body, nullptr, false);
  if (body.is_discarded()) return base::Err("bad login response: {}", answer->body);
  if (body.is_object() && body.contains("token") && body["token"].is_string()) {
    std::string token = body["token"].get<std::string>();
    if (token.size() >= 5 && token.starts_with("sess_")) return token;
  }
  return base::Err("login response missing a session token");
}

void apply_swarm_menu_action(files::SwarmRegistryFile& file, const SwarmMenuAction& action, SwarmMenuState& menu,
                             std::optional<common::ConnectTarget>& pending, const std::string& connected) {
  if (const auto* a = std::get_if<MenuConnect>(&action)) {
    for (const auto& entry : swarm_menu_registry(file, menu).swarm) {
      if (entry.name == a->name) return request_connect(entry, pending);
    }
    return;
  }
  if (const auto* a = std::get_if<MenuAddLocal>(&action)) return add_local(file, menu, *a, pending);
  if (const auto* a = std::get_if<MenuAddRemote>(&action)) {
    MenuAddRemote add = *a;
    add.url = std::string(strip_trailing_slashes(add.url));
    std::string email = trim(add.email);
    if (email.empty() || add.password.empty()) {
      add.password.clear();
      return add_remote(file, menu, add, std::nullopt, pending);
    }
    return start_login(menu, std::move(add), std::move(email));
  }
  const auto& remove = std::get<MenuRemove>(action);
  if (!connected.empty() && remove.name == connected) {
    menu.error = fmt::format("'{}' is the connected swarm: switch to another one before removing it", remove.name);
    return;
  }
  swarm_menu_registry(file, menu);
  const bool removed = edit_registry(
      file, menu, [&](files::SwarmRegistry& reg) { return files::remove_swarm_entry(file, reg, remove.name); });
  if (removed) base::write_stderr_line(fmt::format("[swarm] removed '{}' from the address book", remove.name));
}

bool poll_swarm_menu(files::SwarmRegistryFile& file, SwarmMenuState& menu,
                     std::optional<common::ConnectTarget>& pending) {
  bool any = false;
  while (auto done = menu.rx->try_recv()) {
    if (menu.logins_in_flight > 0) --menu.logins_in_flight;
    auto it = std::find_if(menu.logins.begin(), menu.logins.end(),
                           [&](const LoginInFlight& l) { return l.name == done->add.name; });
    if (it != menu.logins.end()) menu.logins.erase(it);
    if (done->error)
      menu.login_failures[done->add.name] = *done->error;
    else
      menu.login_failures.erase(done->add.name);
    add_remote(file, menu, done->add, done->session, pending);
    any = true;
  }
  return any;
}

std::string explain_connect_failure(const SwarmMenuState& menu, const std::string& swarm, const std::string& error) {
  auto failed = menu.login_failures.find(swarm);
  if (failed == menu.login_failures.end() || error.find("you appear signed out") == std::string::npos) return error;
  return fmt::format(
      "connect '{}': the sign-in to its engine failed ({}), and no API key or session for it is on record. Add the "
      "swarm again with its API key, or with an e-mail and password its engine accepts.",
      swarm, failed->second);
}

}  // namespace vumo::gui::connection
