// The plain arrival check, the command roundtrip, the belt hold and the
// configuration roundtrip.
#include <unistd.h>

#include <bit>
#include <variant>

#include <fmt/format.h>

#include "board_view.hpp"
#include "vumo/gui/common/theme.hpp"
#include "vumo/gui/selfcheck/frame.hpp"
#include "vumo/gui/selfcheck/modes.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::gui::selfcheck {
namespace {

namespace c = net::cmd;

uint32_t own_pid() { return static_cast<uint32_t>(::getpid()); }

// ---- --headless ----

void headless_exit_on_arrival(ecs::World& world) {
  auto* dog = world.get_resource<Watchdog>();
  if (dog == nullptr) return;
  if (!dog->arrived_at) {
    auto arrivals = world.view<const pc::NodeName>().with<replication::Replicated>().added<replication::Replicated>();
    if (arrivals.empty()) return;
    say("[NET] OK: replicated canvas node(s) arrived from engine");
    dog->arrived_at = dog->frames;
  }
  if (dog->frames < *dog->arrived_at + 32u) return;
  size_t pipes = 0;
  for (auto [e, kind] : world.view<const pc::NodeKindTag>()) {
    if (kind.value == pc::ProtocolNodeKind::Pipe) ++pipes;
  }
  const size_t wires = world.view<const pc::WireLink>().count();
  say(fmt::format("[NET] pipes={} wires={}", pipes, wires));
  succeed(world);
}

// ---- --headless-cmd ----

struct CmdRoundtrip {
  enum class Step : uint8_t { PickNode, AwaitMove, AwaitPlace, AwaitWire, AwaitUnwire, AwaitDelete };
  Step step = Step::PickNode;
  std::string moved, placed;
  int32_t gx = 0, gy = 0;
};

void headless_cmd_roundtrip(ecs::World& world) {
  const auto link = command_link(world);
  auto* rt = world.get_resource<CmdRoundtrip>();
  if (!link || rt == nullptr) return;
  using S = CmdRoundtrip::Step;
  switch (rt->step) {
    case S::PickNode: {
      const auto id = smallest_id<pc::GridPos>(world);
      if (!id) return;
      const pc::GridPos pos = *component_of<pc::GridPos>(world, *id);
      rt->moved = *id;
      rt->gx = pos.x + 1;
      rt->gy = pos.y + 1;
      send_cmd(world, *link, c::MoveNode{*id, rt->gx, rt->gy});
      say(fmt::format("[NET] sent MoveNode {} ({},{}) -> ({},{})", *id, pos.x, pos.y, rt->gx, rt->gy));
      rt->step = S::AwaitMove;
      return;
    }
    case S::AwaitMove:
      if (!stands_at(world, rt->moved, rt->gx, rt->gy)) return;
      rt->placed = cmd_placed_id(own_pid());
      send_cmd(world, *link, c::PlaceNode{rt->placed, "AGENT", 20, 20, 2, 2, theme::rgb(theme::kAgent)});
      say(fmt::format("[NET] move OK; sent PlaceNode {}", rt->placed));
      rt->step = S::AwaitPlace;
      return;
    case S::AwaitPlace:
      if (!has_node(world, rt->placed)) return;
      send_cmd(world, *link, c::WireNodes{rt->placed, rt->moved});
      say(fmt::format("[NET] place OK; sent WireNodes {} -> {}", rt->placed, rt->moved));
      rt->step = S::AwaitWire;
      return;
    case S::AwaitWire:
      if (!wire_from_to(world, rt->placed, rt->moved)) return;
      send_cmd(world, *link, c::UnwireNodes{rt->placed, rt->moved});
      say(fmt::format("[NET] wire OK; sent UnwireNodes {} -> {}", rt->placed, rt->moved));
      rt->step = S::AwaitUnwire;
      return;
    case S::AwaitUnwire:
      if (wire_between(world, rt->placed, rt->moved)) return;
      send_cmd(world, *link, c::DeleteNode{rt->placed});
      say(fmt::format("[NET] unwire OK; sent DeleteNode {}", rt->placed));
      rt->step = S::AwaitDelete;
      return;
    case S::AwaitDelete:
      if (has_node(world, rt->placed)) return;
      say("[NET] CMD-ROUNDTRIP OK (move/place/wire/unwire/delete)");
      succeed(world);
      return;
  }
}

// ---- --headless-belts ----

inline constexpr uint32_t kBeltHoldFrames = 300;

struct BeltsRoundtrip {
  enum class Step : uint8_t { PlaceBelts, AwaitBelts, AwaitDeletes, Holding };
  Step step = Step::PlaceBelts;
  std::vector<std::string> ids, deleted, survivors;
  uint32_t frames_left = 0;
};

bool belt_held(ecs::World& world, std::string_view id) {
  for (auto [e, nid] : world.view<const pc::NodeId>()) {
    if (nid.value != id) continue;
    const auto* kind = world.get<pc::NodeKindTag>(e);
    if (kind != nullptr && kind->value == pc::ProtocolNodeKind::Belt) return true;
  }
  return false;
}

void headless_belts_roundtrip(ecs::World& world) {
  const auto link = command_link(world);
  auto* rt = world.get_resource<BeltsRoundtrip>();
  if (!link || rt == nullptr) return;
  using S = BeltsRoundtrip::Step;
  switch (rt->step) {
    case S::PlaceBelts:
      if (world.view<const pc::NodeId, const pc::GridPos>().empty()) return;
      rt->ids = belt_ids(own_pid());
      for (size_t i = 0; i < rt->ids.size(); ++i) {
        send_cmd(
            world, *link,
            c::PlaceFromTemplate{"builtin-belt", rt->ids[i], 51, 16 + static_cast<int32_t>(i), pc::Direction::Down});
      }
      say("[NET] sent 5 belt placements (51,16..20)");
      rt->step = S::AwaitBelts;
      return;
    case S::AwaitBelts:
      for (const auto& id : rt->ids)
        if (!has_node(world, id)) return;
      rt->deleted = {rt->ids[0], rt->ids[1]};
      rt->survivors = {rt->ids[2], rt->ids[3], rt->ids[4]};
      for (const auto& id : rt->deleted) send_cmd(world, *link, c::DeleteNode{id});
      say(fmt::format("[NET] all 5 replicated; deleted adjacent pair {}", debug_list(rt->deleted)));
      rt->step = S::AwaitDeletes;
      return;
    case S::AwaitDeletes:
      for (const auto& id : rt->deleted)
        if (has_node(world, id)) return;
      say(fmt::format("[NET] deletes echoed; HOLDING 3 survivors for {} frames", kBeltHoldFrames));
      rt->frames_left = kBeltHoldFrames;
      rt->step = S::Holding;
      return;
    case S::Holding: {
      std::vector<std::string> lost;
      for (const auto& id : rt->survivors)
        if (!belt_held(world, id)) lost.push_back(id);
      if (!lost.empty()) {
        fail(world, fmt::format("[NET] FAIL: survivor belts LOST FROM REPLICATION {} frames after the adjacent "
                                "deletes: {} \u2014 the loss is on the engine/replication side of the fence",
                                kBeltHoldFrames - rt->frames_left, debug_list(lost)));
        return;
      }
      if (--rt->frames_left > 0) return;
      say("[NET] belts OK: 3 survivors held replicated (kind intact) for the full window after adjacent deletes "
          "\u2014 replication is clean; if the live canvas still loses pixels, the defect is draw-side");
      succeed(world);
      return;
    }
  }
}

// ---- --headless-config ----

struct ConfigRoundtrip {
  enum class Step : uint8_t {
    PickNodes,
    AwaitAgentEcho,
    AwaitTriggerEcho,
    AwaitDocEcho,
    AwaitTemplateEcho,
    AwaitRotation
  };
  Step step = Step::PickNodes;
  std::string agent, trigger, doc;
  std::optional<std::string> loader;
  pc::Direction expected = pc::Direction::Down;
};

constexpr std::string_view kAgentName = "ALPHA-PRIME";
constexpr std::string_view kAgentPrompt = "You are Alpha, updated over the wire.";
constexpr std::string_view kDocText = "updated context text over the wire";
constexpr std::string_view kTemplate = "{{payload}} v2";

pc::TriggerConfig sent_trigger_config() { return pc::trigger::Timer{12345, "tick-2"}; }

void send_rotation(ecs::World& world, ecs::Entity link, ConfigRoundtrip& rt) {
  std::optional<pc::Direction> now;
  for (auto [e, nid, cfg, enabled] :
       world.view<const pc::NodeId, const pc::TriggerConfig, const pc::TriggerEnabled>()) {
    if (nid.value != rt.trigger) continue;
    if (const auto* o = world.get<pc::Orientation>(e)) now = o->value;
    break;
  }
  rt.expected = clockwise_after(now);
  send_cmd(world, link, c::RotateNode{rt.trigger});
  say(fmt::format("[NET] sent RotateNode {} (expect {})", rt.trigger, pc::direction_name(rt.expected)));
  rt.step = ConfigRoundtrip::Step::AwaitRotation;
}

bool config_picked(ecs::World& world, ConfigRoundtrip& rt, ecs::Entity link) {
  const auto agent = smallest_id<pc::NodeName, pc::SystemPrompt>(world);
  const auto trigger = smallest_id<pc::TriggerConfig, pc::TriggerEnabled>(world);
  const auto doc = smallest_id<pc::DocText>(world);
  if (!agent || !trigger || !doc) return false;
  rt.agent = *agent;
  rt.trigger = *trigger;
  rt.doc = *doc;
  rt.loader = smallest_id<pc::PromptTemplate>(world);
  const auto* tmpl = rt.loader ? component_of<pc::PromptTemplate>(world, *rt.loader) : nullptr;
  say(fmt::format("[NET] config replicated: agent {} prompt={}, trigger {} {} enabled={}, doc {} {}, template={}",
                  rt.agent, component_of<pc::SystemPrompt>(world, rt.agent)->value, rt.trigger,
                  debug_trigger(*component_of<pc::TriggerConfig>(world, rt.trigger)),
                  component_of<pc::TriggerEnabled>(world, rt.trigger)->value, rt.doc,
                  component_of<pc::DocText>(world, rt.doc)->value,
                  tmpl ? fmt::format("Some({})", debug_text(tmpl->value)) : std::string("None")));
  send_cmd(world, link, c::UpdateAgent{rt.agent, std::string(kAgentName), std::string(kAgentPrompt), std::nullopt});
  say(fmt::format("[NET] sent UpdateAgent {} (rename + prompt)", rt.agent));
  return true;
}

bool agent_echoed(ecs::World& world, std::string_view id) {
  for (auto [e, nid, name, prompt] : world.view<const pc::NodeId, const pc::NodeName, const pc::SystemPrompt>()) {
    if (nid.value == id && name.value == kAgentName && prompt.value == kAgentPrompt) return true;
  }
  return false;
}

bool trigger_echoed(ecs::World& world, std::string_view id) {
  for (auto [e, nid, cfg, enabled] :
       world.view<const pc::NodeId, const pc::TriggerConfig, const pc::TriggerEnabled>()) {
    if (nid.value == id && !enabled.value && cfg == sent_trigger_config()) return true;
  }
  return false;
}

template <class C>
bool text_echoed(ecs::World& world, std::string_view id, std::string_view want) {
  for (auto [e, nid, comp] : world.view<const pc::NodeId, const C>()) {
    if (nid.value == id && comp.value == want) return true;
  }
  return false;
}

void headless_config_roundtrip(ecs::World& world) {
  const auto link = command_link(world);
  auto* rt = world.get_resource<ConfigRoundtrip>();
  if (!link || rt == nullptr) return;
  using S = ConfigRoundtrip::Step;
  switch (rt->step) {
    case S::PickNodes:
      if (config_picked(world, *rt, *link)) rt->step = S::AwaitAgentEcho;
      return;
    case S::AwaitAgentEcho:
      if (!agent_echoed(world, rt->agent)) return;
      say("[NET] UpdateAgent echo OK (name + prompt)");
      send_cmd(world, *link, c::UpdateTrigger{rt->trigger, sent_trigger_config(), false});
      say(fmt::format("[NET] sent UpdateTrigger {} (interval + enabled=false)", rt->trigger));
      rt->step = S::AwaitTriggerEcho;
      return;
    case S::AwaitTriggerEcho:
      if (!trigger_echoed(world, rt->trigger)) return;
      say("[NET] UpdateTrigger echo OK (config + enabled)");
      send_cmd(world, *link, c::UpdateDoc{rt->doc, std::string(kDocText)});
      say(fmt::format("[NET] sent UpdateDoc {}", rt->doc));
      rt->step = S::AwaitDocEcho;
      return;
    case S::AwaitDocEcho:
      if (!text_echoed<pc::DocText>(world, rt->doc, kDocText)) return;
      say("[NET] UpdateDoc echo OK");
      if (rt->loader) {
        send_cmd(world, *link, c::UpdatePromptTemplate{*rt->loader, std::string(kTemplate)});
        say(fmt::format("[NET] sent UpdatePromptTemplate {}", *rt->loader));
        rt->step = S::AwaitTemplateEcho;
      } else {
        say("[NET] no promptloader in snapshot \u2014 skipping UpdatePromptTemplate");
        send_rotation(world, *link, *rt);
      }
      return;
    case S::AwaitTemplateEcho:
      if (!text_echoed<pc::PromptTemplate>(world, *rt->loader, kTemplate)) return;
      say("[NET] UpdatePromptTemplate echo OK");
      send_rotation(world, *link, *rt);
      return;
    case S::AwaitRotation: {
      const auto* o = component_of<pc::Orientation>(world, rt->trigger);
      if (o == nullptr || o->value != rt->expected) return;
      say(fmt::format("[NET] RotateNode echo OK (orientation -> {})", pc::direction_name(rt->expected)));
      say("[NET] CONFIG-ROUNDTRIP OK");
      succeed(world);
      return;
    }
  }
}

}  // namespace

std::string cmd_placed_id(uint32_t pid) { return fmt::format("{:08x}", std::rotl(pid, 16) ^ 0x7B7B5EEDu); }

std::vector<std::string> belt_ids(uint32_t pid) {
  std::vector<std::string> out;
  for (int i = 0; i < 5; ++i) out.push_back(fmt::format("belt-line-{}-{:08x}", i, pid));
  return out;
}

pc::Direction clockwise_after(std::optional<pc::Direction> d) {
  if (!d) return pc::Direction::Down;
  switch (*d) {
    case pc::Direction::Up:
      return pc::Direction::Right;
    case pc::Direction::Right:
      return pc::Direction::Down;
    case pc::Direction::Down:
      return pc::Direction::Left;
    case pc::Direction::Left:
      return pc::Direction::Up;
  }
  return pc::Direction::Down;
}

std::string debug_text(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
          out += fmt::format("\\u{{{:x}}}", static_cast<int>(ch));
        else
          out += ch;
    }
  }
  return out + "\"";
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + debug_text(items[i]);
  return out + "]";
}

std::string debug_trigger(const pc::TriggerConfig& config) {
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, pc::trigger::Timer>) {
          return fmt::format("Timer {{ interval_ms: {}, payload: {} }}", t.interval_ms, debug_text(t.payload));
        } else if constexpr (std::is_same_v<T, pc::trigger::HttpFetch>) {
          std::string headers = "[";
          for (size_t i = 0; i < t.headers.size(); ++i)
            headers += fmt::format("{}({}, {})", i ? ", " : "", debug_text(t.headers[i].first),
                                   debug_text(t.headers[i].second));
          headers += "]";
          return fmt::format("HttpFetch {{ method: {}, url: {}, headers: {}, body: {}, interval_ms: {} }}",
                             pc::enum_names(t.method)[static_cast<size_t>(t.method)], debug_text(t.url), headers,
                             debug_text(t.body), t.interval_ms);
        } else {
          std::string methods = "[";
          for (size_t i = 0; i < t.methods.size(); ++i)
            methods +=
                fmt::format("{}{}", i ? ", " : "", pc::enum_names(t.methods[i])[static_cast<size_t>(t.methods[i])]);
          methods += "]";
          return fmt::format("Webhook {{ path: {}, secret: {}, methods: {} }}", debug_text(t.path),
                             t.secret ? fmt::format("Some({})", debug_text(*t.secret)) : std::string("None"), methods);
        }
      },
      config);
}

void install_plain(ecs::App& app) {
  app.init_resource<Watchdog>();
  app.add_system(ecs::Update, "headless_exit_on_arrival", headless_exit_on_arrival);
}

void install_cmd(ecs::App& app) {
  app.init_resource<CmdRoundtrip>();
  app.add_system(ecs::Update, "headless_cmd_roundtrip", headless_cmd_roundtrip);
}

void install_belts(ecs::App& app) {
  app.init_resource<BeltsRoundtrip>();
  app.add_system(ecs::Update, "headless_belts_roundtrip", headless_belts_roundtrip);
}

void install_config(ecs::App& app) {
  app.init_resource<ConfigRoundtrip>();
  app.add_system(ecs::Update, "headless_config_roundtrip", headless_config_roundtrip);
}

}  // namespace vumo::gui::selfcheck
