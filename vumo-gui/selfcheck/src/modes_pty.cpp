// The terminal roundtrip: a prompt sent to an agent this client hosts comes
// back through the engine into the agent's terminal, whole (the size probe),
// one prompt per input box (the pile-up probe) or just there (the echo
// probe). The driver only reads the terminal; prompt delivery writes it.
#include <fmt/format.h>

#include "board_view.hpp"
#include "driver_steps.hpp"
#include "hosted_view.hpp"
#include "vumo/gui/selfcheck/agent_probes.hpp"
#include "vumo/gui/selfcheck/frame.hpp"
#include "vumo/gui/selfcheck/modes.hpp"

namespace vumo::gui::selfcheck {
namespace {

namespace c = net::cmd;

constexpr std::string_view kEcho = "pty-echo-test";
constexpr std::string_view kPileA = "PILEUPAAA";
constexpr std::string_view kPileB = "PILEUPBBB";
// Frames the size probe waits with markers missing before it fails.
constexpr uint32_t kSizePolls = 399;

struct PtyRoundtrip {
  enum class State : uint8_t { PickAgent, AwaitSession, AwaitOutput, Linger };
  State state = State::PickAgent;
  std::string agent;
  uint32_t polls = 0;
  uint32_t frames_left = 0;
};

// Read anew each time: a value may change between frames.
PtyProbeChoice probe_now() { return choose_pty_probe(env_setting("VUMO_PTY_SIZES"), env_setting("VUMO_PTY_PILEUP")); }

void send_prompt(ecs::World& world, ecs::Entity link, const std::string& agent, std::string_view content, bool say_it) {
  send_cmd(world, link, c::Prompt{"loader", agent, std::string(content)});
  if (say_it) say(fmt::format("[NET] sent Prompt loader -> {} ({})", agent, content));
}

void send_probe(ecs::World& world, ecs::Entity link, PtyRoundtrip& rt) {
  const PtyProbeChoice choice = probe_now();
  switch (choice.probe) {
    case PtyProbe::Size: {
      auto payload = build_sized_payload(choice.size);
      if (!payload) return;  // refused at the top of the frame
      say(fmt::format("[NET] PTY size sweep: injecting {} bytes", payload->size()));
      send_prompt(world, link, rt.agent, *payload, false);
      break;
    }
    case PtyProbe::Pileup:
      // Both in one frame, so that they reach the agent back to back.
      send_prompt(world, link, rt.agent, kPileA, true);
      send_prompt(world, link, rt.agent, kPileB, true);
      break;
    case PtyProbe::Echo:
      send_prompt(world, link, rt.agent, kEcho, true);
      break;
  }
  rt.state = PtyRoundtrip::State::AwaitOutput;
  rt.polls = 0;
}

void judge_size(ecs::World& world, PtyRoundtrip& rt, const std::string& text, uint64_t size) {
  const std::string grid = without_white_space(text);
  const auto markers = size_markers(size);
  size_t missing = 0;
  const std::string* first_missing = nullptr;
  for (const auto& m : markers) {
    if (grid.find(m) != std::string::npos) continue;
    if (missing++ == 0) first_missing = &m;
  }
  if (missing == 0) {
    say(fmt::format("[NET]   pty size={} OK ({} offset markers spanning the whole body all present)", size,
                    markers.size()));
    say("[NET] PTY-SIZE OK");
    succeed(world);
    return;
  }
  if (++rt.polls <= kSizePolls) return;
  fail(world, fmt::format("[NET] PTY-SIZE FAIL: sent={} grid={} markers_missing={}/{} first_missing=Some(\"{}\")", size,
                          grid.size(), missing, markers.size(), *first_missing));
}

void judge_output(ecs::World& world, PtyRoundtrip& rt, const hosting::Sessions* sessions) {
  auto text = hosted_text(sessions, rt.agent);
  if (!text) return;
  const PtyProbeChoice choice = probe_now();
  switch (choice.probe) {
    case PtyProbe::Size:
      judge_size(world, rt, *text, choice.size);
      return;
    case PtyProbe::Pileup: {
      const std::string joined = fmt::format("{}{}", kPileA, kPileB);
      if (text->find(joined) != std::string::npos) {
        fail(world, fmt::format("[NET] PTY-PILEUP FAIL: found {}{} adjacent \u2014 two prompts concatenated in one "
                                "input box",
                                kPileA, kPileB));
        return;
      }
      if (text->find(kPileA) == std::string::npos || text->find(kPileB) == std::string::npos) return;
      say("[NET] both probes present and NOT adjacent");
      say("[NET] PTY-PILEUP OK");
      succeed(world);
      return;
    }
    case PtyProbe::Echo: {
      if (text->find(kEcho) == std::string::npos) return;
      say(fmt::format("[NET] grid contains injected text ({})", kEcho));
      say("[NET] PTY-ROUNDTRIP OK");
      const auto linger = linger_seconds(env_setting("VUMO_PTY_LINGER_SECS"));
      if (!linger) {
        succeed(world);
        return;
      }
      say(fmt::format("[NET] lingering {}s for stream flush", plain_decimal(*linger)));
      rt.frames_left = seconds_to_frames(*linger);
      rt.state = PtyRoundtrip::State::Linger;
      return;
    }
  }
}

void headless_pty_roundtrip(ecs::World& world) {
  auto* rt = world.get_resource<PtyRoundtrip>();
  if (rt == nullptr) return;
  // A size from the environment that no payload may have ends the run at
  // once, before anything is allocated or sent.
  if (const PtyProbeChoice choice = probe_now(); choice.probe == PtyProbe::Size && choice.size > kMaxSizedPayload) {
    fail(world, fmt::format("[NET] PTY-SIZE FAIL: {}", oversize_reason(choice.size)));
    return;
  }
  const auto link = command_link(world);
  if (!link) return;
  const auto* sessions = world.get_resource<hosting::Sessions>();
  using S = PtyRoundtrip::State;
  switch (rt->state) {
    case S::PickAgent:
      if (auto id = start_smallest_agent(world, *link)) {
        rt->agent = std::move(*id);
        rt->state = S::AwaitSession;
      }
      return;
    case S::AwaitSession:
      if (!session_ready(sessions, rt->agent)) return;
      say(fmt::format("[NET] local PTY session alive for {}", rt->agent));
      send_probe(world, *link, *rt);
      return;
    case S::AwaitOutput:
      judge_output(world, *rt, sessions);
      return;
    case S::Linger:
      if (rt->frames_left == 0) {
        succeed(world);
        return;
      }
      --rt->frames_left;
      return;
  }
}

}  // namespace

void install_pty(ecs::App& app) {
  app.init_resource<PtyRoundtrip>();
  app.add_system(ecs::Update, "headless_pty_roundtrip", headless_pty_roundtrip);
}

}  // namespace vumo::gui::selfcheck
