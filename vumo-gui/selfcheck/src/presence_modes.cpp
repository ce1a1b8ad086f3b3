// The predicted drive, its observer, the presence exercise and the nurse
// that redials the engine when it goes away under them.
#include "vumo/gui/selfcheck/presence_modes.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "vumo/gui/canvas/avatar_input.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/common/single_entity.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/gui/connection/targets.hpp"
#include "vumo/gui/selfcheck/frame.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/netlink/registry.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"
#include "vumo/transport/plugin.hpp"

namespace vumo::gui::selfcheck {
namespace {

namespace pc = protocol;
using replication::Predicted;
using replication::Replicated;

inline constexpr uint32_t kNurseFirstRedial = 128, kNurseRedialEvery = 384;
inline constexpr uint32_t kLinger = 192;

bool link_up(ecs::World& world) {
  return !world.view<const net::LinkClientConn>().without<transport::Disconnected>().empty();
}

// The placed nodes that are not pipes.
std::vector<net::ObstacleRect> footprints(ecs::World& world) {
  std::vector<net::ObstacleRect> out;
  for (auto [e, pos, size] : world.view<const pc::GridPos, const pc::GridSize>().without<pc::Unplaced>()) {
    const auto* kind = world.get<pc::NodeKindTag>(e);
    if (kind != nullptr && kind->value == pc::ProtocolNodeKind::Pipe) continue;
    out.push_back({pos.x, pos.y, size.width, size.height});
  }
  return out;
}

// ---- predicted_reconnect_nurse ----

void predicted_reconnect_nurse(ecs::World& world) {
  auto* nurse = world.get_resource<PredictedNurse>();
  if (nurse == nullptr) return;
  const bool up = link_up(world);
  const bool was = nurse->connected;
  auto& request = world.init_resource<common::ConnectRequest>();
  const bool redial = nurse_step(*nurse, up, request.target.has_value());
  if (up && !was) say(fmt::format("[NET] predicted: connected (session {})", nurse->sessions));
  if (!up && was) say("[NET] predicted: connection lost \u2014 redialing after grace");
  if (!redial) return;
  const auto* env = world.get_resource<connection::ConnectEnv>();
  if (env == nullptr) return;
  say("[NET] predicted: queueing redial to the env engine target");
  request.offer(connection::initial_connect_target(env->sources.store, env->log));
}

// ---- headless_predicted_drive ----

struct PredictedDrive {
  enum class Step : uint8_t { AwaitBody, Warmup, Walk, Settle, RestartWalk, PostRestartWarmup, Finish };
  Step step = Step::AwaitBody;
  uint8_t leg = 0;
  uint32_t until = 0;
  float max_divergence = 0;
  uint32_t frames = 0;
};

struct Body {
  pc::AvatarPos predicted;
  std::optional<pc::AvatarPos> confirmed;
};

std::optional<pc::AvatarPos> confirmed_pos(ecs::World& world, ecs::Entity e) {
  const auto* prediction = world.get<replication::Prediction>(e);
  const auto* registry = world.get_resource<netlink::ProtocolRegistry>();
  if (prediction == nullptr || registry == nullptr) return std::nullopt;
  const auto* kind = registry->component(typeid(pc::AvatarPos));
  if (kind == nullptr) return std::nullopt;
  auto it = prediction->confirmed.find(kind->number);
  if (it == prediction->confirmed.end()) return std::nullopt;
  auto value = kind->decode(it->second);
  if (!value) return std::nullopt;
  if (const auto* pos = std::any_cast<pc::AvatarPos>(&*value)) return *pos;
  return std::nullopt;
}

// The local avatar: the one predicted, input-marked entity; none with none
// or several.
std::optional<Body> local_body(ecs::World& world) {
  const auto e = common::single_entity(world.view<const pc::AvatarPos>().with<Predicted, canvas::AvatarInputMarker>());
  if (!e) return std::nullopt;
  return Body{*world.get<pc::AvatarPos>(*e), confirmed_pos(world, *e)};
}

float distance(float ax, float ay, float bx, float by) { return std::hypot(ax - bx, ay - by); }

std::pair<float, float> leg_input(const PredictedDrive& d) {
  using S = PredictedDrive::Step;
  if (d.step == S::Walk) return d.leg == 2 ? std::pair{1.0f, 0.0f} : std::pair{0.0f, 1.0f};
  if (d.step == S::RestartWalk) return {-1.0f, 0.0f};
  return {0.0f, 0.0f};
}

// The settle check of the leg just walked; true when it passed.
bool settle_check(ecs::World& world, PredictedDrive& d, const std::optional<Body>& body) {
  if (!body || !body->confirmed) {
    fail(world, fmt::format("[NET] PREDICTED FAIL: settle {} without a confirmed body", d.leg));
    return false;
  }
  const auto& own = body->predicted;
  const auto& conf = *body->confirmed;
  const float div = distance(own.x, own.y, conf.x, conf.y);
  const auto rects = footprints(world);
  const bool clear = !inside_footprint(rects, own.x, own.y) && !inside_footprint(rects, conf.x, conf.y);
  say(fmt::format("[NET] predicted: settle {} own=({},{}) confirmed=({},{}) div={} maxdiv={} clear={}", d.leg,
                  three(own.x), three(own.y), three(conf.x), three(conf.y), three(div), three(d.max_divergence),
                  clear));
  if (div > 0.5f) {
    fail(world,
         fmt::format("[NET] PREDICTED FAIL: settle {} predicted/confirmed diverged ({} cells)", d.leg, three(div)));
    return false;
  }
  if (d.max_divergence > 3.0f) {
    fail(world, fmt::format("[NET] PREDICTED FAIL: runaway prediction divergence ({} cells) before settle {}",
                            three(d.max_divergence), d.leg));
    return false;
  }
  if (!clear) {
    fail(world, fmt::format("[NET] PREDICTED FAIL: settle {} body inside a node footprint", d.leg));
    return false;
  }
  d.max_divergence = 0;
  return true;
}

void headless_predicted_drive(ecs::World& world) {
  auto* d = world.get_resource<PredictedDrive>();
  const auto* nurse = world.get_resource<PredictedNurse>();
  if (d == nullptr || nurse == nullptr) return;
  const uint32_t m = ++d->frames;
  using S = PredictedDrive::Step;
  auto& input = world.init_resource<canvas::CharInput>();
  const auto [mx, my] = leg_input(*d);
  input.facing = 0.0f;
  input.move_x = mx;
  input.move_y = my;
  const auto body = local_body(world);
  if (nurse->connected && (d->step == S::Walk || d->step == S::Settle) && body && body->confirmed) {
    const float div = distance(body->predicted.x, body->predicted.y, body->confirmed->x, body->confirmed->y);
    if (div > d->max_divergence) d->max_divergence = div;
  }
  switch (d->step) {
    case S::AwaitBody:
      if (!body) return;
      say("[NET] predicted: body arrived \u2014 warmup");
      d->until = m + 384;
      d->step = S::Warmup;
      return;
    case S::Warmup:
      if (m < d->until) return;
      say("[NET] predicted: leg 1 (south, open ground)");
      d->leg = 1;
      d->until = m + 64;
      d->step = S::Walk;
      return;
    case S::Walk:
      if (m < d->until) return;
      d->until = m + 256;
      d->step = S::Settle;
      return;
    case S::Settle:
      if (m < d->until || !settle_check(world, *d, body)) return;
      if (d->leg == 1) {
        say("[NET] predicted: leg 2 (east, into the wall)");
        d->leg = 2;
        d->until = m + 128;
        d->step = S::Walk;
      } else if (d->leg == 2) {
        say("[NET] predicted: collision leg clear (own + confirmed outside the wall)");
        say("[NET] predicted: restart-walk begin");
        d->step = S::RestartWalk;
      } else {
        say("[NET] PREDICTED-ROUNDTRIP OK");
        d->until = m + kLinger;
        d->step = S::Finish;
      }
      return;
    case S::RestartWalk:
      if (nurse->sessions < 2 || !body) return;
      say("[NET] predicted: post-restart body arrived \u2014 warmup");
      d->until = m + 512;
      d->step = S::PostRestartWarmup;
      return;
    case S::PostRestartWarmup:
      if (m < d->until) return;
      say("[NET] predicted: leg 3 (south, post-restart)");
      d->leg = 3;
      d->until = m + 64;
      d->step = S::Walk;
      return;
    case S::Finish:
      if (m >= d->until) succeed(world);
      return;
  }
}

// ---- headless_predicted_observe_sys ----

struct PredictedObserve {
  bool has_last = false;
  float last_x = 0, last_y = 0;
  bool done = false;
  uint32_t done_frame = 0;
  uint32_t frames = 0;
  uint32_t still_frames = 0;
  bool moved = false;
  uint8_t settles = 0;
};

void headless_predicted_observe_sys(ecs::World& world) {
  auto* o = world.get_resource<PredictedObserve>();
  const auto* nurse = world.get_resource<PredictedNurse>();
  if (o == nullptr || nurse == nullptr) return;
  const uint32_t m = ++o->frames;
  if (o->done) {
    if (m >= o->done_frame + kLinger) succeed(world);
    return;
  }
  const std::string label = common::env_text("VUMO_PREDICTED_PEER").value_or("alice");
  std::optional<pc::AvatarPos> seen;
  for (auto [e, pos, meta] : world.view<const pc::AvatarPos, const pc::CursorMeta>()
                                 .with<Replicated>()
                                 .without<Predicted, pc::SleepingAvatar>()) {
    if (meta.label == label) {
      seen = pos;
      break;
    }
  }
  if (!seen) {
    o->has_last = false;
    o->still_frames = 0;
    return;
  }
  if (o->has_last) {
    const float d = distance(o->last_x, o->last_y, seen->x, seen->y);
    if (d > 0.05f) o->moved = true;
    o->still_frames = d < 0.02f ? o->still_frames + 1 : 0;
  } else {
    say(fmt::format("[NET] predicted: observe {} visible at ({},{})", label, three(seen->x), three(seen->y)));
    o->still_frames = 0;
  }
  o->has_last = true;
  o->last_x = seen->x;
  o->last_y = seen->y;
  if (!o->moved || !nurse->connected || o->still_frames < 128 || (nurse->sessions < 2 && o->settles >= 2)) return;
  o->settles += 1;
  o->moved = false;
  o->still_frames = 0;
  const bool clear = !inside_footprint(footprints(world), seen->x, seen->y);
  say(fmt::format("[NET] predicted: observe settle {} {}=({},{}) clear={}", o->settles, label, three(seen->x),
                  three(seen->y), clear));
  if (!clear) {
    fail(world, fmt::format("[NET] PREDICTED-OBSERVE FAIL: {} settled inside a node footprint", label));
    return;
  }
  if (o->settles > 2) {
    say("[NET] PREDICTED-OBSERVE OK");
    o->done = true;
    o->done_frame = m;
  }
}

// ---- headless_presence_exercise ----

struct PresenceState {
  std::vector<std::pair<float, float>> seen;
  std::optional<std::string> peer_label;
  uint32_t frames = 0;
  bool done = false;
  uint32_t done_frame = 0;
  bool saw_drag = false;
};

void move_own_cursor(ecs::World& world, uint32_t f) {
  const auto own = common::single_entity(
      world.view<const pc::CursorPos, const pc::CursorDrag>().with<replication::Replicate>().without<Replicated>());
  if (!own) return;
  const float x = static_cast<float>(f) * 0.1f;
  if (std::fabs(world.get<pc::CursorPos>(*own)->x - x) > 0.01f) world.insert(*own, pc::CursorPos{x, 1.0f});
  const bool drag = (f & 32u) != 0;
  const auto& now = world.get<pc::CursorDrag>(*own)->value;
  if (drag && now != std::optional<std::string>("node-a")) world.insert(*own, pc::CursorDrag{std::string("node-a")});
  if (!drag && now) world.insert(*own, pc::CursorDrag{std::nullopt});
}

void headless_presence_exercise(ecs::World& world) {
  auto* s = world.get_resource<PresenceState>();
  if (s == nullptr) return;
  const uint32_t f = ++s->frames;
  move_own_cursor(world, f);
  const auto* local = world.get_resource<connection::LocalClientId>();
  for (auto [e, pos, meta] : world.view<const pc::CursorPos, const pc::CursorMeta>().with<Replicated>()) {
    if (local != nullptr && meta.client_id == local->value) continue;
    // The engine labels a cursor once its link is bound, which may be a few
    // frames after the cursor first replicated: until then it has not
    // arrived under a name.
    if (!s->peer_label && !meta.label.empty()) {
      say(fmt::format("[NET] presence: peer cursor arrived ({}, client_id {})", meta.label, meta.client_id));
      s->peer_label = meta.label;
    }
    bool known = false;
    for (const auto& [x, y] : s->seen)
      if (std::fabs(x - pos.x) < 1e-6f && std::fabs(y - pos.y) < 1e-6f) known = true;
    if (!known) s->seen.emplace_back(pos.x, pos.y);
    const auto* drag = world.get<pc::CursorDrag>(e);
    if (drag != nullptr && drag->value == std::optional<std::string>("node-a") && !s->saw_drag) {
      say(fmt::format("[NET] presence: saw {} drag node-a", meta.label));
      s->saw_drag = true;
    }
  }
  if (s->done) {
    if (f >= s->done_frame + kLinger) succeed(world);
    return;
  }
  if (s->seen.size() < 2 || !s->saw_drag) return;
  say(fmt::format("[NET] PRESENCE OK (saw {} move + drag)", s->peer_label.value_or("")));
  s->done = true;
  s->done_frame = f;
}

void add_nursed(ecs::App& app) {
  app.init_resource<PredictedNurse>();
  app.add_system(ecs::Update, "predicted_reconnect_nurse", predicted_reconnect_nurse);
}

}  // namespace

bool nurse_step(PredictedNurse& nurse, bool up, bool request_pending) {
  if (up) {
    if (!nurse.connected) nurse.sessions += 1;
    nurse.connected = true;
    nurse.ever_connected = true;
    nurse.lost_frames = 0;
    return false;
  }
  if (!nurse.ever_connected) return false;
  nurse.connected = false;
  nurse.lost_frames += 1;
  const bool due =
      nurse.lost_frames >= kNurseFirstRedial && (nurse.lost_frames - kNurseFirstRedial) % kNurseRedialEvery == 0;
  return due && !request_pending;
}

bool inside_footprint(std::span<const net::ObstacleRect> rects, float x, float y) {
  return net::avatar_collides(rects, x, y, net::AVATAR_RADIUS);
}

std::string three(float v) { return fmt::format("{:.3f}", v); }

void install_predicted(ecs::App& app) {
  app.init_resource<PredictedDrive>();
  add_nursed(app);
  app.add_system(ecs::Update, "headless_predicted_drive", headless_predicted_drive);
}

void install_predicted_observe(ecs::App& app) {
  app.init_resource<PredictedObserve>();
  add_nursed(app);
  app.add_system(ecs::Update, "headless_predicted_observe_sys", headless_predicted_observe_sys);
}

void install_presence(ecs::App& app) {
  app.init_resource<PresenceState>();
  app.add_system(ecs::Update, "headless_presence_exercise", headless_presence_exercise);
}

}  // namespace vumo::gui::selfcheck
