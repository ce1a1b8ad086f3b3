// The new-local and swarm-switch checks.
#include "vumo/gui/selfcheck/switch_modes.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/selfcheck/modes.hpp"
#include "vumo/net/net_helpers.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::gui::selfcheck {
namespace {

namespace pc = protocol;

constexpr std::string_view kNewLocalUdp = "127.0.0.1:15030";
constexpr std::string_view kSwitchUdpA = "127.0.0.1:15040", kSwitchUdpB = "127.0.0.1:15042";
constexpr std::string_view kSwitchHttpA = "127.0.0.1:15041", kSwitchHttpB = "127.0.0.1:15043";
inline constexpr uint32_t kFramesOnB = 32;

// The whole text is the address: the parser trims, the setting does not.
std::optional<std::string> exact_address(const std::string& text) {
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; })) return std::nullopt;
  auto addr = net::parse_socket_addr(text);
  if (!addr) return std::nullopt;
  return addr->to_string();
}

struct NewLocalDriver {
  bool requested = false;
};

void headless_new_local_driver(ecs::World& world) {
  auto* driver = world.get_resource<NewLocalDriver>();
  if (driver == nullptr) return;
  if (!driver->requested) {
    driver->requested = true;
    const NewLocalSettings settings{common::env_text("VUMO_NEWLOCAL_NAME"), common::env_text("VUMO_NEWLOCAL_DATA_DIR"),
                                    common::env_text("VUMO_NEWLOCAL_UDP"), common::env_text("VUMO_NEWLOCAL_HTTP")};
    common::LocalTarget target = new_local_request(settings, warn_stderr);
    say(fmt::format("[NEWLOCAL] requesting local swarm '{}' udp={}", target.name, target.engine_bind));
    world.init_resource<common::ConnectRequest>().replace(std::move(target));
    return;
  }
  for (auto [e, name] :
       world.view<const pc::NodeName>().with<replication::Replicated>().added<replication::Replicated>()) {
    say(fmt::format("[NEWLOCAL] OK: replicated node '{}' arrived from child engine", name.value));
    succeed(world);
    return;
  }
}

struct SwitchDriver {
  enum class Phase : uint8_t { ConnectA, AwaitA, AwaitB };
  Phase phase = Phase::ConnectA;
  uint32_t frames_on_b = 0;
  // Variables already reported unreadable, so a bad value is said once.
  std::set<std::string> warned;
};

struct SwitchSettings {
  std::string name_a, name_b, udp_a, udp_b, http_a, http_b;
};

SwitchSettings switch_settings(SwitchDriver& driver) {
  const Warn once = [&](const std::string& line) {
    if (driver.warned.insert(line).second) warn_stderr(line);
  };
  return SwitchSettings{
      common::env_text("VUMO_SWITCH_NAME_A").value_or("Alpha"),
      common::env_text("VUMO_SWITCH_NAME_B").value_or("Beta"),
      address_setting("VUMO_SWITCH_UDP_A", common::env_text("VUMO_SWITCH_UDP_A"), kSwitchUdpA, once),
      address_setting("VUMO_SWITCH_UDP_B", common::env_text("VUMO_SWITCH_UDP_B"), kSwitchUdpB, once),
      address_setting("VUMO_SWITCH_HTTP_A", common::env_text("VUMO_SWITCH_HTTP_A"), kSwitchHttpA, once),
      address_setting("VUMO_SWITCH_HTTP_B", common::env_text("VUMO_SWITCH_HTTP_B"), kSwitchHttpB, once)};
}

// Dialled at once at the given addresses: nothing is probed or started.
common::LocalTarget direct_dial(std::string name, std::string udp, std::string http) {
  return common::LocalTarget{std::move(name), std::nullopt, std::move(udp), std::move(http), true};
}

std::vector<std::string> replicated_names(ecs::World& world) {
  std::vector<std::string> names;
  for (auto [e, name] : world.view<const pc::NodeName>().with<replication::Replicated>()) names.push_back(name.value);
  return names;
}

void headless_switch_driver(ecs::World& world) {
  auto* driver = world.get_resource<SwitchDriver>();
  if (driver == nullptr) return;
  const SwitchSettings s = switch_settings(*driver);
  auto& request = world.init_resource<common::ConnectRequest>();
  using P = SwitchDriver::Phase;
  switch (driver->phase) {
    case P::ConnectA:
      say(fmt::format("[SWITCH] connecting to A ({})", s.udp_a));
      request.replace(direct_dial("switch-a", s.udp_a, s.http_a));
      driver->phase = P::AwaitA;
      return;
    case P::AwaitA: {
      const auto names = replicated_names(world);
      if (std::find(names.begin(), names.end(), s.name_a) == names.end()) return;
      say(fmt::format("[SWITCH] saw A's node '{}'; switching to B ({})", s.name_a, s.udp_b));
      request.replace(direct_dial("switch-b", s.udp_b, s.http_b));
      driver->frames_on_b = 0;
      driver->phase = P::AwaitB;
      return;
    }
    case P::AwaitB: {
      const auto names = replicated_names(world);
      if (std::find(names.begin(), names.end(), s.name_b) == names.end()) return;
      if (++driver->frames_on_b != kFramesOnB) return;
      const bool a_gone = std::find(names.begin(), names.end(), s.name_a) == names.end();
      if (a_gone) {
        say(fmt::format("[SWITCH] OK: after switch World shows ONLY '{}' (names={})", s.name_b, debug_names(names)));
        succeed(world);
      } else {
        fail(world, fmt::format("[SWITCH] FAIL: post-switch names={} (want only '{}')", debug_names(names), s.name_b));
      }
      return;
    }
  }
}

}  // namespace

std::string address_setting(std::string_view name, const std::optional<std::string>& text, std::string_view fallback,
                            const Warn& warn) {
  if (!text) return std::string(fallback);
  if (auto addr = exact_address(*text)) return *addr;
  if (warn) warn(fmt::format("[SWARM] {} unreadable, using {}", name, fallback));
  return std::string(fallback);
}

std::optional<std::string> optional_address_setting(std::string_view name, const std::optional<std::string>& text,
                                                    const Warn& warn) {
  if (!text) return std::nullopt;
  if (auto addr = exact_address(*text)) return addr;
  if (warn) warn(fmt::format("[SWARM] {} unreadable, leaving it out", name));
  return std::nullopt;
}

common::LocalTarget new_local_request(const NewLocalSettings& settings, const Warn& warn) {
  common::LocalTarget target;
  target.name = settings.name.value_or("test-local");
  target.data_dir = settings.data_dir;
  target.engine_bind = address_setting("VUMO_NEWLOCAL_UDP", settings.udp, kNewLocalUdp, warn);
  target.webhook_bind = optional_address_setting("VUMO_NEWLOCAL_HTTP", settings.http, warn);
  target.attach_only = false;
  return target;
}

std::string debug_names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + debug_text(names[i]);
  return out + "]";
}

void install_new_local(ecs::App& app) {
  app.init_resource<NewLocalDriver>();
  app.add_system(ecs::Update, "headless_new_local_driver", headless_new_local_driver);
}

void install_switch(ecs::App& app) {
  app.init_resource<SwitchDriver>();
  app.add_system(ecs::Update, "headless_switch_driver", headless_switch_driver);
}

}  // namespace vumo::gui::selfcheck
