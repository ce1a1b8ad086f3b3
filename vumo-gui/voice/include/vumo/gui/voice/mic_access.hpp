#pragma once
// Whether dictation can have the microphone. This desktop asks nobody for
// permission: the microphone is off for the client when the default input
// device is missing or will not open (busy in another program, refused by
// the sound system). The check opens the device and closes it at once, on
// a worker; the frame only reads its last answer. The desktop's sound
// settings, when one of a few known programs is installed, are where the
// operator fixes it.
//
//   MicCheck& check = stt.mic;                        // in SttPanel
//   const MicAccess& now = mic_access(check, host, idle, MicClock::now());
//   if (now.status == MicAuthorization::Denied && check.settings) (void)open_sound_settings(*check.settings);
//
// Promises: at most one check runs; a check starts only when asked for, at
// the first ask, again while the microphone is off (every kMicRecheck), and
// after a dictation failed; never while a dictation has the device.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/gui/common/inbox.hpp"
#include "vumo/gui/voice/audio_devices.hpp"

namespace vumo::gui::voice {

using MicClock = std::chrono::steady_clock;

// The platform's names: 0 not yet asked, 1 restricted, 2 denied, 3 authorised.
// Here: not yet checked, (never), the device is missing or will not open,
// the device opens.
enum class MicAuthorization : uint8_t { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

enum class MicProblem : uint8_t { None, NoDevice, WontOpen };

struct MicAccess {
  MicAuthorization status = MicAuthorization::NotDetermined;
  MicProblem problem = MicProblem::None;
  std::string detail;  // the device layer's reason (WontOpen) or the device's name (NoDevice, no input)
  bool operator==(const MicAccess&) const = default;
};

// A desktop program that shows the sound settings, as an argument vector
// whose first element is the program's path.
struct SoundSettings {
  std::vector<std::string> argv;
  bool operator==(const SoundSettings&) const = default;
};

inline constexpr std::chrono::seconds kMicRecheck{2};

// Blocking: the default input device opened with its own configuration and
// closed again (not started).
MicAccess probe_microphone(AudioHost& host);

// The first of the known sound-settings programs on the PATH of `env`:
// "pavucontrol --tab=4" (its input devices), "gnome-control-center sound",
// "systemsettings kcm_pulseaudio", "systemsettings5 kcm_pulseaudio".
std::optional<SoundSettings> find_sound_settings(const std::vector<std::string>& env);

// Starts the program, not waited for; a failure to start is the error.
base::Result<void> open_sound_settings(const SoundSettings& settings);

struct MicAnswer {
  MicAccess access;
  std::optional<SoundSettings> settings;
  std::shared_ptr<AudioHost> host;  // the one the worker made, when it was given none
};

// Main-thread state of the check; copies share the answers' inbox.
struct MicCheck {
  MicAccess last;                             // NotDetermined until the first answer
  std::optional<SoundSettings> settings;      // found with the last answer
  std::optional<MicClock::time_point> asked;  // when the last check started
  bool running = false;
  bool stale = false;  // a dictation could not have the device
  common::Inbox<MicAnswer> answers;
};

// Takes in a finished check and starts one when due (see above) on the
// worker "gui-mic-check"; `idle`: no dictation has the device. Never blocks:
// without a host the worker makes PortAudio's, which then becomes `host`.
const MicAccess& mic_access(MicCheck& check, std::shared_ptr<AudioHost>& host, bool idle, MicClock::time_point now);

// The notice's second line for an answer, and whether it offers the settings.
std::string mic_notice_text(const MicAccess& access, bool has_settings);

}  // namespace vumo::gui::voice
