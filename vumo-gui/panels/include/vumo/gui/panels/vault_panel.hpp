#pragma once
// The vault inspector's state and decisions: which vault's secrets the panel
// holds (its scope), the secret list, the add and import actions and the
// results their workers send back. Secret values travel one way: typed or
// pasted here, handed to a worker that sends them to the engine, wiped from
// the panel's buffers as soon as the worker has its copy. The engine gives
// the panel names only.
//
//   ensure_vault_scope(panel, node.name);   // follows the shown vault
//   poll_vault_results(panel);              // each frame the inspector draws
//
// Every request carries the scope it was started for; a reply for a scope
// the panel has left is dropped unread.

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vumo/base/channel.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/common/inbox.hpp"
#include "vumo/gui/connection/engine_data.hpp"
#include "vumo/gui/connection/status_systems.hpp"
#include "vumo/gui/terminals/drops.hpp"
#include "vumo/gui/ui/layout.hpp"

namespace vumo::gui::panels {

using connection::SecretEntry;
using connection::VaultReply;
using VaultTarget = std::variant<connection::OperatorApiTarget, std::string>;

// Starts one worker; the client's registry unless a test hands in its own.
using VaultSpawn = std::function<void(std::string name, std::function<void(std::stop_token)>)>;

// A dropped file as its reader worker hands it back: the text, or the status
// that says why there is none.
struct DroppedEnvText {
  std::string scope;
  std::optional<std::string> text;
  std::string status;
};

inline constexpr size_t kMaxDroppedEnvBytes = size_t{1} << 20;

// World resource.
struct VaultPanel : common::Inbox<VaultReply> {
  VaultPanel();
  ~VaultPanel();
  VaultPanel(const VaultPanel&) = delete;
  VaultPanel& operator=(const VaultPanel&) = delete;

  common::Inbox<DroppedEnvText> drops;
  std::string scope;
  std::vector<SecretEntry> entries;
  std::string status;
  std::string name_input, value_input, import_text;
  std::string target_label;
  VaultTarget target = std::string("no engine");
  bool loading = false;
  bool busy = false;
  // The reload after a stored secret or an import keeps the outcome on the
  // status line instead of replacing it with the count.
  bool keep_status = false;
  VaultSpawn spawn;
  // Where the inspector drew last frame (drops inside it, grown by 8
  // points, are the vault's) and the files dropped there, taken by the
  // next frame of the inspector.
  std::optional<ui::ScreenRect> view_rect;
  std::vector<terminals::DroppedFile> dropped;
  // The status line as last written to the client's log (it names secrets
  // and errors, never a value).
  std::string logged_status;
};

// The vault's name as the panel asks the engine for it: the engine keeps
// the name's capital snake case form, which this scope has too.
std::string vault_scope(std::string_view node_name);

// .env text as (NAME, value) pairs in line order, and the count of lines
// that were neither blank nor comments and gave no pair.
struct EnvPairs {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t skipped = 0;
};
EnvPairs parse_env_text(std::string_view text);

void ensure_vault_scope(VaultPanel& panel, std::string_view node_name);
// `quiet`: the status line keeps what it says (the reload after a change).
void refresh_secret_list(VaultPanel& panel, bool quiet = false);
void set_secret(VaultPanel& panel);
void import_env_text(VaultPanel& panel, std::string_view text);
// Applies one worker reply (dropped when its scope is not the panel's).
void apply_vault_result(VaultPanel& panel, VaultReply reply);
// Every reply and dropped-file text waiting now, in arrival order.
void poll_vault_results(VaultPanel& panel);

// Reads each dropped file on a worker, at most 1 MiB of it, and imports it
// once its text is back; bytes that came with the drop are imported as they
// are.
void import_dropped_files(VaultPanel& panel, std::vector<terminals::DroppedFile> files);
// The reader: the file's text, or the status naming why there is none.
DroppedEnvText read_dropped_env_file(const std::string& scope, const terminals::DroppedFile& file);

// The target the panel sends with: the operator API target, except that a
// bearer equal to the control-plane access token is refused (it is never an
// engine credential).
void set_vault_target(VaultPanel& panel, const connection::OperatorApi& api,
                      const std::optional<std::string>& access_token);
// Update: keeps the panel's target in step with OperatorApi.
void refresh_vault_panel_target(ecs::World& world);

}  // namespace vumo::gui::panels
