#pragma once
// Once a day at most the client asks a release manifest whether a newer
// client exists for its platform. Off unless VUMO_UPDATE_URL names the
// manifest. The check runs once per run on a worker; its one answer comes
// back on a channel; a newer version shows a banner that offers the download
// (opened in the browser, https only) or a dismissal. The time of the last
// check is kept in update-check.json so a restart does not ask again within
// 24 hours. Every outcome is one "update" line of the event sink.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "vumo/base/channel.hpp"
#include "vumo/base/result.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/sink_events.hpp"
#include "vumo/gui/common/inbox.hpp"

namespace vumo::gui::app {

inline constexpr std::string_view kClientVersion = "0.9.0";
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
inline constexpr int64_t kUpdateInterval = 86'400;  // seconds
inline constexpr std::chrono::milliseconds kManifestTimeout{15000};

struct PendingUpdate {
  std::string latest;
  std::string url;
  bool protocol_ok = false;
  bool operator==(const PendingUpdate&) const = default;
};

// World resource (main thread).
struct Updater : common::Inbox<std::optional<PendingUpdate>> {
  std::optional<PendingUpdate> available;
  bool dismissed = false;
  bool started = false;
};

// World resource: what the check needs from outside, injectable in tests.
struct UpdateCheckEnv {
  std::optional<std::string> manifest_url;          // VUMO_UPDATE_URL
  std::optional<std::filesystem::path> stamp_path;  // <data dir>/update-check.json
  std::function<int64_t()> now_s;                   // wall clock, seconds
  std::shared_ptr<common::HttpClient> http;
  common::GuiEventFn emit;  // the "update" lines
  std::function<base::Result<void>(std::string_view)> open_url;
  uint64_t protocol_revision = 0;
};

// The client's own: VUMO_UPDATE_URL when set and not empty, the resolved data
// directory, the system clock, libcurl, the event sink, xdg-open.
UpdateCheckEnv update_check_env_from_process();

// "1.2.3", "v0.10", "1.0.0-rc1", "0.9.1.7" (read as 0.9.1); none for "0.9.",
// "latest" and the like.
std::optional<std::array<uint64_t, 3>> parse_version(std::string_view text);

// Seconds since the stamp's time, or since the epoch when the stamp is
// missing or odd; 0 for a stamp in the future.
int64_t seconds_since_last_check(const UpdateCheckEnv& env, int64_t now);

// The worker's job: the manifest's answer for this platform, or none.
std::optional<PendingUpdate> fetch_update_manifest(const UpdateCheckEnv& env, std::stop_token stop = {});

// Once per run: decides, stamps update-check.json and starts the worker.
// True when a check was started.
bool maybe_check_for_update(Updater& updater, const UpdateCheckEnv& env);
// Moves what the worker sent into `available` (none changes nothing).
void receive_update_check(Updater& updater);

enum class BannerAction : uint8_t { None, Download, Dismiss };
// What a press of the banner does: Download opens the URL (the banner stays),
// Dismiss hides the banner for the rest of the run.
void apply_banner_action(Updater& updater, BannerAction action, const UpdateCheckEnv& env);

// The banner (ImGui) while an update is available and not dismissed; the
// operator's press, if any.
BannerAction draw_update_banner(const Updater& updater);

// The three systems.
void maybe_check_for_update_system(ecs::World& world);
void receive_update_check_system(ecs::World& world);
void draw_update_banner_system(ecs::World& world);

}  // namespace vumo::gui::app
