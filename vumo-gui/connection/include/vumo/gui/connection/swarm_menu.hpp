#pragma once
// The swarm menu's edits of the registry, turned into connect requests:
// connect to an entry, add a local swarm (free ports, its own 0700 data
// directory), add a remote one (optionally signing in to its engine with
// e-mail and password), remove one.
//
// Every edit is one load-edit-save of swarms.toml under the registry file's
// lock (the file is the world's, passed in), and the menu's copy is what that
// edit saved, so a change another part of the client made in
// between (a session, a last-connected stamp) is never written over.
//
// The remote sign-in runs on a worker ("gui-login"); its answer completes the
// add in poll_swarm_menu. The password goes once to the engine's /auth/login
// (https, or http to a loopback host) and is never printed or stored; only
// the session the engine hands back is kept in the registry.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vumo/base/channel.hpp"
#include "vumo/base/result.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/files/swarm_registry.hpp"
#include "vumo/gui/common/inbox.hpp"

namespace vumo::gui::connection {

struct MenuConnect {
  std::string name;
  bool operator==(const MenuConnect&) const = default;
};
struct MenuAddRemote {
  std::string name, url, api_key, email, password;
  bool operator==(const MenuAddRemote&) const = default;
};
struct MenuAddLocal {
  std::string name;
  bool operator==(const MenuAddLocal&) const = default;
};
struct MenuRemove {
  std::string name;
  bool operator==(const MenuRemove&) const = default;
};
using SwarmMenuAction = std::variant<MenuConnect, MenuAddRemote, MenuAddLocal, MenuRemove>;

// A remote add waiting for its sign-in.
struct RemoteLogin {
  MenuAddRemote add;  // the password emptied once sent
  std::optional<std::string> session;
  std::optional<std::string> error;  // why there is no session
};

// A sign-in in flight, for the operator to see from its first frame.
struct LoginInFlight {
  std::string name, url;
  std::chrono::steady_clock::time_point since;
};

// World resource of the swarm menu.
struct SwarmMenuState : common::Inbox<RemoteLogin> {
  std::optional<files::SwarmRegistry> registry;  // loaded on first use (swarm_menu_registry)
  std::string error;                             // the menu's error line
  std::shared_ptr<common::HttpClient> http;      // libcurl when none
  size_t logins_in_flight = 0;
  std::vector<LoginInFlight> logins;                  // oldest first
  std::map<std::string, std::string> login_failures;  // by swarm: the last engine sign-in's failure
};

// An HTTP step of a dial ends within this.
inline constexpr std::chrono::milliseconds kEngineLoginTimeout{10000};

// POST {url}/auth/login {"email", "password"}: the "sess_" session or the
// failure text.
base::Result<std::string> engine_login(common::HttpClient& http, const std::string& url, const std::string& email,
                                       const std::string& password, std::stop_token stop = {});

// The menu's copy of the registry, loaded from `file` when it has none yet.
const files::SwarmRegistry& swarm_menu_registry(files::SwarmRegistryFile& file, SwarmMenuState& menu);

// Applies `action` to `file`; a connection it leads to replaces `pending`.
// `connected` is the swarm of the current link, which Remove leaves in place.
void apply_swarm_menu_action(files::SwarmRegistryFile& file, const SwarmMenuAction& action, SwarmMenuState& menu,
                             std::optional<common::ConnectTarget>& pending, const std::string& connected = "");

// Completes the remote adds whose sign-in answered (saving them to `file`);
// true when one did.
bool poll_swarm_menu(files::SwarmRegistryFile& file, SwarmMenuState& menu,
                     std::optional<common::ConnectTarget>& pending);

// The failure of connecting to `swarm` as the operator should read it: a
// swarm left without a key because its engine sign-in failed says so, not
// that the operator is signed out of the control plane.
std::string explain_connect_failure(const SwarmMenuState& menu, const std::string& swarm, const std::string& error);

}  // namespace vumo::gui::connection
