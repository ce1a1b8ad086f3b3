#include "vumo/gui/app/update_check.hpp"

#include <imgui.h>

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "vumo/core/data_dir.hpp"
#include "vumo/core/private_file.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/gui/common/atomic_file.hpp"
#include "vumo/gui/common/client_records.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/common/open_url.hpp"
#include "vumo/gui/panels/update_banner.hpp"
#include "vumo/gui/ui/painter.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/net/net_helpers.hpp"

namespace vumo::gui::app {
namespace {

constexpr std::string_view kTag = "update";

// An unsigned decimal with an optional leading "+", nothing else.
std::optional<uint64_t> version_piece(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

void report_check_failed(const UpdateCheckEnv& env, std::string_view detail) {
  env.emit("WARN", kTag, fmt::format("event=check-failed detail={}", detail));
}

int64_t system_now_s() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : s.count();
}

}  // namespace

UpdateCheckEnv update_check_env_from_process() {
  UpdateCheckEnv env;
  env.manifest_url = common::env_text("VUMO_UPDATE_URL");
  if (auto dir = core::resolve_data_dir()) env.stamp_path = dir->root / "update-check.json";
  env.now_s = system_now_s;
  env.http = common::curl_http_client();
  env.emit = common::sink_gui_events();
  env.open_url = [](std::string_view url) { return common::open_url(url); };
  env.protocol_revision = net::kProtocolId;
  return env;
}

std::optional<std::array<uint64_t, 3>> parse_version(std::string_view text) {
  text = text.substr(0, text.find('-'));
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::array<std::optional<std::string_view>, 3> pieces;
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = text.find('.');
    pieces[i] = text.substr(0, dot);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (!pieces[0] || !pieces[1]) return std::nullopt;
  std::array<uint64_t, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    if (!pieces[i]) break;  // no patch: 0
    auto v = version_piece(*pieces[i]);
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

int64_t seconds_since_last_check(const UpdateCheckEnv& env, int64_t now) {
  if (!env.stamp_path) return now;
  auto text = core::read_text_file(*env.stamp_path);
  if (!text) return now;
  auto doc = core::parse_json_bounded(*text);
  if (!doc || !doc->is_object()) return now;
  auto last = doc->find("last_check_epoch");
  if (last == doc->end() || !last->is_number_integer()) return now;
  if (last->is_number_unsigned()) {
    const auto v = last->get<uint64_t>();
    return v >= static_cast<uint64_t>(now) ? 0 : now - static_cast<int64_t>(v);
  }
  const auto v = last->get<int64_t>();
  if (v < 0) return now;
  return v >= now ? 0 : now - v;
}

std::optional<PendingUpdate> fetch_update_manifest(const UpdateCheckEnv& env, std::stop_token stop) {
  if (!env.manifest_url || !env.http) return std::nullopt;
  common::HttpRequest req;
  req.url = *env.manifest_url;
  auto answer =
      env.http->request(req, common::HttpLimits{kManifestTimeout, common::kHttpDefaultAnswerCap, std::move(stop)});
  if (!answer) {
    report_check_failed(env, "fetch " + answer.error());
    return std::nullopt;
  }
  if (answer->status >= 400 && answer->status <= 599) {
    report_check_failed(env, fmt::format("fetch HTTP status {}", answer->status));
    return std::nullopt;
  }
  auto manifest = common::read_manifest(answer->body);
  if (!manifest) {
    report_check_failed(env, "parse " + manifest.error());
    return std::nullopt;
  }
  const auto current = parse_version(kClientVersion);
  const auto latest = parse_version(manifest->version);
  if (!current || !latest || *latest <= *current) {
    env.emit("INFO", kTag, fmt::format("event=up-to-date current={} latest={}", kClientVersion, manifest->version));
    return std::nullopt;
  }
  auto artifact = manifest->artifacts.find(std::string(kUpdatePlatform));
  if (artifact == manifest->artifacts.end()) {
    report_check_failed(env, fmt::format("no-artifact platform={} latest={}", kUpdatePlatform, manifest->version));
    return std::nullopt;
  }
  const bool protocol_ok =
      !manifest->min_protocol || !manifest->max_protocol ||
      (*manifest->min_protocol <= env.protocol_revision && env.protocol_revision <= *manifest->max_protocol);
  env.emit("INFO", kTag,
           fmt::format("event=available current={} latest={} protocol_ok={} url={}", kClientVersion, manifest->version,
                       protocol_ok, artifact->second.url));
  return PendingUpdate{manifest->version, artifact->second.url, protocol_ok};
}

bool maybe_check_for_update(Updater& updater, const UpdateCheckEnv& env) {
  if (updater.started) return false;
  updater.started = true;
  if (!env.manifest_url) return false;
  const int64_t now = env.now_s ? env.now_s() : system_now_s();
  if (seconds_since_last_check(env, now) < kUpdateInterval) return false;
  if (env.stamp_path) {
    // Stamped before the check, whatever it finds; a failure only means the
    // next run asks again.
    (void)common::atomic_write_file(*env.stamp_path, fmt::format("{{\"last_check_epoch\": {}}}\n", now));
  }
  common::spawn_worker("gui-update", [env, tx = updater.tx](std::stop_token stop) {
    tx.send(fetch_update_manifest(env, std::move(stop)));
  });
  return true;
}

void receive_update_check(Updater& updater) {
  if (!updater.rx) return;
  for (auto& result : updater.rx->drain()) {
    if (result) updater.available = std::move(*result);
  }
}

void apply_banner_action(Updater& updater, BannerAction action, const UpdateCheckEnv& env) {
  if (!updater.available || action == BannerAction::None) return;
  const PendingUpdate& u = *updater.available;
  if (action == BannerAction::Dismiss) {
    updater.dismissed = true;
    env.emit("INFO", kTag, fmt::format("event=dismissed version={}", u.latest));
    return;
  }
  auto opened = panels::open_download(u.url, env.open_url);
  if (!opened) {
    env.emit("WARN", kTag, fmt::format("event=open-url-failed detail={}", opened.error()));
  } else {
    env.emit("INFO", kTag, fmt::format("event=download-clicked version={} protocol_ok={}", u.latest, u.protocol_ok));
  }
}

BannerAction draw_update_banner(const Updater& updater) {
  if (updater.dismissed || !updater.available) return BannerAction::None;
  const PendingUpdate& u = *updater.available;
  const panels::BannerColours colours = panels::update_banner_colours(u.protocol_ok);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + 6), ImGuiCond_Always, ImVec2(0.5f, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::packed_colour(theme::with_alpha(theme::kButtonAlt, 255)));
  ImGui::PushStyleColor(ImGuiCol_Border, ui::packed_colour(theme::with_alpha(colours.border, 255)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 5);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 7));
  BannerAction action = BannerAction::None;
  if (ImGui::Begin("##update-banner", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                       ImGuiWindowFlags_NoSavedSettings)) {
    const auto intent = panels::update_banner_view(panels::UpdateBannerInputs{u.latest, u.protocol_ok});
    if (intent.download) action = BannerAction::Download;
    if (intent.dismiss) action = BannerAction::Dismiss;
  }
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
  return action;
}

void maybe_check_for_update_system(ecs::World& world) {
  auto* updater = world.get_resource<Updater>();
  const auto* env = world.get_resource<UpdateCheckEnv>();
  if (updater != nullptr && env != nullptr) maybe_check_for_update(*updater, *env);
}

void receive_update_check_system(ecs::World& world) {
  if (auto* updater = world.get_resource<Updater>()) receive_update_check(*updater);
}

void draw_update_banner_system(ecs::World& world) {
  auto* updater = world.get_resource<Updater>();
  const auto* env = world.get_resource<UpdateCheckEnv>();
  if (updater == nullptr || env == nullptr) return;
  apply_banner_action(*updater, draw_update_banner(*updater), *env);
}

}  // namespace vumo::gui::app
