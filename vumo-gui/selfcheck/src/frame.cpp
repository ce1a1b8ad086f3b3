#include "vumo/gui/selfcheck/frame.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "vumo/base/log.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/core/private_file.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/common/single_entity.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/replication/messages.hpp"

namespace vumo::gui::selfcheck {

bool watchdog_step(Watchdog& dog, uint32_t limit) {
  dog.frames += 1;  // unsigned: wraps at 2^32
  return dog.frames >= limit;
}

void add_watchdog(ecs::App& app, std::string name, uint32_t limit, std::string fail_line) {
  app.init_resource<Watchdog>();
  app.add_system(ecs::Update, std::move(name), [limit, line = std::move(fail_line)](ecs::World& world) {
    auto* dog = world.get_resource<Watchdog>();
    if (dog == nullptr || !watchdog_step(*dog, limit)) return;
    fail(world, line);
  });
}

void say(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

void succeed(ecs::World& world) { world.send_event(ecs::AppExit{0}); }

void fail(ecs::World& world, std::string_view line) {
  say(line);
  world.send_event(ecs::AppExit{1});
}

std::optional<ecs::Entity> command_link(ecs::World& world) {
  return common::single_entity(world.view<const net::LinkClientConn>());
}

void send_cmd(ecs::World& world, ecs::Entity link, net::Cmd cmd) {
  if (auto sent = replication::send_message(world, link, net::kCmdChannel, cmd); !sent) {
    base::write_stderr_line(fmt::format("[gui] command {} not sent: {}", net::cmd_name(cmd), sent.error()));
  }
}

std::vector<net::PromptDelivery> take_deliveries(ecs::World& world, ecs::Entity link) {
  auto inbox = world.get_mut<replication::MessageInbox>(link);
  if (!inbox) return {};
  return inbox.get().take<net::PromptDelivery>();
}

void warn_stderr(const std::string& line) { base::write_stderr_line(line); }

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) return std::nullopt;
  }
  if (body.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return value;
}

uint32_t seconds_to_frames(double seconds) {
  const double frames = seconds * 64.0;
  if (std::isnan(frames) || frames <= 0) return 0;
  if (frames >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(frames);
}

uint32_t frame_budget(std::string_view variable, const std::optional<std::string>& text, uint32_t fallback,
                      const Warn& warn) {
  if (!text) return fallback;
  const auto seconds = parse_decimal(*text);
  if (!seconds) {
    if (warn)
      warn(fmt::format("[gui] {} '{}' is not a number; using {} frames ({} s)", variable, *text, fallback,
                       fallback / 64));
    return fallback;
  }
  return seconds_to_frames(*seconds);
}

uint32_t fire_frame_budget(const std::optional<std::string>& text, const Warn& warn) {
  return frame_budget("VUMO_FIRE_TIMEOUT_SECS", text, kFireDefaultBudget, warn);
}

bool trash_text_has(std::string_view text, std::string_view id) {
  return text.find("[[trash]]") != std::string_view::npos &&
         text.find(fmt::format("\"{}\"", id)) != std::string_view::npos;
}

bool snapshot_trash_has(std::string_view id) {
  const auto path = common::env_text("VUMO_SNAPSHOT");
  if (!path) return false;
  auto text = core::read_text_file(*path);
  if (!text || !base::utf8_valid(*text)) return false;
  return trash_text_has(*text, id);
}

}  // namespace vumo::gui::selfcheck
