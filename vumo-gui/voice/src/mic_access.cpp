#include "vumo/gui/voice/mic_access.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vumo/gui/common/child_env.hpp"
#include "vumo/gui/common/launch.hpp"
#include "vumo/gui/common/workers.hpp"

namespace vumo::gui::voice {
namespace {

struct KnownSettings {
  std::string_view program;
  std::array<std::string_view, 1> args;
};

// Desktop-neutral first, opening on the input devices; then the desktops'
// own settings at their sound page.
constexpr std::array<KnownSettings, 4> kKnownSettings{{
    {"pavucontrol", {"--tab=4"}},
    {"gnome-control-center", {"sound"}},
    {"systemsettings", {"kcm_pulseaudio"}},
    {"systemsettings5", {"kcm_pulseaudio"}},
}};

bool due(const MicCheck& check, bool idle, MicClock::time_point now) {
  if (check.running || !idle) return false;
  if (!check.asked || check.stale) return true;
  return check.last.status != MicAuthorization::Authorized && now - *check.asked >= kMicRecheck;
}

}  // namespace

MicAccess probe_microphone(AudioHost& host) {
  const auto device = host.default_input();
  if (!device) return {MicAuthorization::Denied, MicProblem::NoDevice, ""};
  if (!device->config) return {MicAuthorization::Denied, MicProblem::NoDevice, device->name};
  auto stream = host.open_input(
      *device->config, [](std::span<const float>) {}, [](std::string_view) {});
  if (!stream) return {MicAuthorization::Denied, MicProblem::WontOpen, stream.error()};
  return {MicAuthorization::Authorized, MicProblem::None, ""};
}

std::optional<SoundSettings> find_sound_settings(const std::vector<std::string>& env) {
  for (const auto& known : kKnownSettings) {
    auto path = common::find_program(known.program, env);
    if (!path) continue;
    SoundSettings out{{std::move(*path)}};
    for (auto arg : known.args) out.argv.emplace_back(arg);
    return out;
  }
  return std::nullopt;
}

base::Result<void> open_sound_settings(const SoundSettings& settings) {
  if (auto started = common::start_detached(settings.argv, "gui-sound-cfg"); !started)
    return base::Err("could not open the sound settings ({}): {}", settings.argv.empty() ? "" : settings.argv[0],
                     started.error());
  return base::Ok();
}

const MicAccess& mic_access(MicCheck& check, std::shared_ptr<AudioHost>& host, bool idle, MicClock::time_point now) {
  while (auto answer = check.answers.rx->try_recv()) {
    check.last = std::move(answer->access);
    check.settings = std::move(answer->settings);
    if (!host) host = std::move(answer->host);
    check.running = false;
  }
  if (!due(check, idle, now)) return check.last;
  check.running = true;
  check.stale = false;
  check.asked = now;
  // PortAudio's start-up walks the sound system's devices: on the worker too.
  common::spawn_worker("gui-mic-check",
                       [tx = check.answers.tx, given = host, env = common::child_environment()](std::stop_token) {
                         std::shared_ptr<AudioHost> made = given ? nullptr : portaudio_host();
                         AudioHost& probed = given ? *given : *made;
                         MicAnswer answer{probe_microphone(probed), find_sound_settings(env), std::move(made)};
                         (void)tx.send(std::move(answer));
                       });
  return check.last;
}

std::string mic_notice_text(const MicAccess& access, bool has_settings) {
  std::string why;
  if (access.problem == MicProblem::NoDevice) {
    why = access.detail.empty() ? "No microphone found."
                                : fmt::format("No microphone found ({} has no input).", access.detail);
  } else {
    why = fmt::format("The microphone would not open: {} \u2014 another program may be using it.", access.detail);
  }
  return why + (has_settings ? " Click to open the sound settings." : " Check the desktop's sound settings.");
}

}  // namespace vumo::gui::voice
