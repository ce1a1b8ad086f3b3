// vumo-netprobe: connects to an engine as a client would, optionally moves
// its avatar and sends recorded commands, and prints what it saw as JSON
// lines.
//
//   vumo-netprobe --url ws://H:P (--key HEX [--client-id N] [--ttl S (0: expired)]
//                 [--user-data T] | --token BASE64) [--move DX,DY] [--cmd JSON]...
//                 [--seconds S] [--until-log TEXT] [--embody] [--shoot N] [--view X0,Y0,X1,Y1]
//
// --token presents a token as the engine handed it out (connect-info)
// instead of minting one with the key.
//
// --until-log ends the run early, once a log line holding TEXT arrived.
//
// --move steers the avatar for the first 750 ms, then stands it still facing
// a quarter turn (pi/2 radians). Each pose of the avatar the engine confirms
// is printed as an "avatar" event; movement and facing come from the same
// inputs, so the first pose that faces the quarter turn is where the avatar
// came to rest.
//
// --embody pilots the avatar (embodied inputs); --shoot N fires N shots
// spread over the run, each aimed at the nearest replicated bug (angle 0
// when there is none).
//
// --view tells the engine the board area the probe looks at (a CameraView).
//
// Exit status: 0 after the summary, 3 when the engine refused the link, 2 on
// a usage error, 1 when the engine could not be reached.
#include <any>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/encoding.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/net/cmd_json.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/netlink/registry.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/component_access.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/replication/replication.hpp"

namespace {

using namespace vumo;
using Json = nlohmann::json;
namespace pc = protocol;

// The facing a --move run turns to once it stops steering.
constexpr float kRestFacing = 1.5707964f;

struct Options {
  std::string url;
  net::Key32 key{};
  uint64_t client_id = 0;
  std::optional<std::vector<uint8_t>> token;
  uint64_t ttl_s = 30;
  std::string user_data;
  std::optional<std::pair<float, float>> move;
  std::vector<net::Cmd> cmds;
  double seconds = 3;
  std::string until_log;
  bool embody = false;
  uint32_t shots = 0;
  std::optional<net::CameraView> view;
};

void emit(const Json& j) {
  std::printf("%s\n", j.dump().c_str());
  std::fflush(stdout);
}

int usage(const std::string& why) {
  std::fprintf(
      stderr,
      "vumo-netprobe: %s\nusage: vumo-netprobe --url ws://H:P (--key HEX [--client-id N] [--ttl S] "
      "[--user-data T] | --token BASE64) [--move DX,DY] [--cmd JSON]... [--seconds S] [--until-log TEXT] [--embody] "
      "[--shoot N] [--view X0,Y0,X1,Y1]\n",
      why.c_str());
  return 2;
}

std::optional<std::string> parse_args(int argc, char** argv, Options& o) {
  bool have_key = false;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--embody") {
        o.embody = true;
        continue;
      }
      if (i + 1 >= argc) return "missing value for " + a;
      const std::string v = argv[++i];
      if (a == "--url") {
        o.url = v;
      } else if (a == "--key") {
        auto k = net::parse_hex_key(v);
        if (!k) return std::string("--key is not 64 hex digits");
        o.key = *k;
        have_key = true;
      } else if (a == "--token") {
        auto t = base::base64_decode(v);
        if (!t) return "--token: " + t.error();
        o.token = std::move(*t);
      } else if (a == "--client-id") {
        o.client_id = std::stoull(v);
      } else if (a == "--ttl") {
        o.ttl_s = std::stoull(v);
      } else if (a == "--user-data") {
        o.user_data = v;
      } else if (a == "--move") {
        auto comma = v.find(',');
        if (comma == std::string::npos) return std::string("--move wants DX,DY");
        o.move = std::pair{std::stof(v.substr(0, comma)), std::stof(v.substr(comma + 1))};
      } else if (a == "--cmd") {
        auto cmd = net::cmd_from_json_value(Json::parse(v));
        if (!cmd) return "--cmd: " + cmd.error();
        o.cmds.push_back(std::move(*cmd));
      } else if (a == "--view") {
        float e[4];
        if (std::sscanf(v.c_str(), "%f,%f,%f,%f", &e[0], &e[1], &e[2], &e[3]) != 4)
          return std::string("--view wants X0,Y0,X1,Y1");
        o.view = net::CameraView{e[0], e[1], e[2], e[3]};
      } else if (a == "--shoot") {
        o.shots = static_cast<uint32_t>(std::stoul(v));
      } else if (a == "--until-log") {
        o.until_log = v;
      } else if (a == "--seconds") {
        o.seconds = std::stod(v);
      } else {
        return "unknown option " + a;
      }
    }
  } catch (const std::exception& e) {
    return std::string("bad value: ") + e.what();
  }
  if (o.url.empty() || have_key == o.token.has_value())
    return std::string("--url and one of --key and --token are required");
  if (o.client_id == 0) {
    std::random_device rd;
    o.client_id = (uint64_t{rd()} << 32 | rd()) | 1;
  }
  return std::nullopt;
}

// The angle from our avatar to the nearest replicated bug, 0 without either.
float aim_at_nearest_bug(ecs::World& w, uint64_t self) {
  std::optional<std::pair<float, float>> me;
  for (auto [e, pos, meta] : w.view<const pc::AvatarPos, const pc::CursorMeta>())
    if (meta.client_id == self) me = std::pair{pos.x, pos.y};
  if (!me) return 0;
  std::optional<std::pair<float, float>> best;
  float best_d = 0;
  for (auto [e, bug] : w.view<const pc::BugState>()) {
    const float dx = bug.x - me->first, dy = bug.y - me->second;
    if (!best || dx * dx + dy * dy < best_d) {
      best = std::pair{dx, dy};
      best_d = dx * dx + dy * dy;
    }
  }
  return best ? std::atan2(best->second, best->first) : 0.0f;
}

std::string short_name(const std::string& full) {
  auto at = full.rfind("::");
  return at == std::string::npos ? full : full.substr(at + 2);
}

class Observer {
 public:
  // Records what arrived this frame and prints the events.
  explicit Observer(std::string until_log) : until_log_(std::move(until_log)) {}
  // Whether the line the run waits for has arrived.
  bool done() const { return done_; }

  // Prints our avatar's pose each time the engine confirms a new one. The
  // avatar is predicted here, so the confirmed value is kept aside from the
  // component (which holds the first one the engine sent).
  void confirm_avatar(ecs::World& w) {
    const auto* protocol = w.get_resource<netlink::ProtocolRegistry>();
    const auto* kind = protocol ? protocol->component(typeid(pc::AvatarPos)) : nullptr;
    if (!kind) return;
    for (auto [e, prediction] : w.view<const replication::Prediction>().with<replication::Predicted>()) {
      const auto it = prediction.confirmed.find(kind->number);
      if (it == prediction.confirmed.end() || it->second == confirmed_avatar_) continue;
      auto value = kind->decode(it->second);
      const auto* pose = value ? std::any_cast<pc::AvatarPos>(&*value) : nullptr;
      if (!pose) continue;
      confirmed_avatar_ = it->second;
      emit({{"event", "avatar"}, {"x", pose->x}, {"y", pose->y}, {"facing", pose->facing}});
    }
  }

  void look(net::LinkClientApp& c) {
    ecs::World& w = c.world();
    const auto* protocol = w.get_resource<netlink::ProtocolRegistry>();
    const auto* table = w.get_resource<replication::ComponentTable>();
    if (!protocol || !table) return;
    std::vector<std::pair<ecs::Entity, uint64_t>> received;
    for (auto [e, r] : w.view<const replication::Replicated>()) received.emplace_back(e, r.remote);
    for (const auto& kind : protocol->components()) {
      const auto* access = table->find(kind.type);
      if (!access) continue;
      for (auto [e, remote] : received)
        if (access->ticks(w, e)) seen_[short_name(kind.type_name)].insert(remote);
    }
    auto inbox = w.get_mut<replication::MessageInbox>(c.link());
    if (!inbox) return;
    auto& in = inbox.bypass_change_detection();
    for (auto& m : in.take<net::CatalogMessage>()) {
      ++messages_["CatalogMessage"];
      emit({{"event", "catalog"}, {"templates", m.templates.size()}, {"blueprints", m.blueprints.size()}});
    }
    for (auto& m : in.take<net::LogLine>()) {
      ++messages_["LogLine"];
      done_ = done_ || (!until_log_.empty() && m.value.find(until_log_) != std::string::npos);
      emit({{"event", "log"}, {"text", m.value}});
    }
    for (auto& [type, list] : in.messages) {
      const auto* kind = protocol->message(type);
      messages_[kind ? short_name(kind->type_name) : "unknown"] += list.size();
    }
    in.messages.clear();
  }
  // What was seen, and the record count each node shows at the end.
  Json summary(ecs::World& w) const {
    Json comps = Json::object();
    for (const auto& [name, set] : seen_) comps[name] = set.size();
    Json msgs = Json::object();
    for (const auto& [name, n] : messages_) msgs[name] = n;
    Json counts = Json::object();
    for (auto [e, id, count] : w.view<const pc::NodeId, const pc::RecordCount>()) counts[id.value] = count.value;
    return {{"event", "summary"}, {"components", comps}, {"messages", msgs}, {"record_counts", counts}};
  }

 private:
  std::string until_log_;
  bool done_ = false;
  std::map<std::string, std::set<uint64_t>> seen_;
  std::map<std::string, uint64_t> messages_;
  std::vector<uint8_t> confirmed_avatar_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (auto bad = parse_args(argc, argv, o)) return usage(*bad);
  auto token = o.token
                   ? base::Result<std::vector<uint8_t>>(*o.token)
                   : net::mint_link_token(
                         o.key, {.client_id = o.client_id, .user_data = o.user_data, .lifetime_ms = o.ttl_s * 1000});
  if (!token) return usage(token.error());
  auto client = net::LinkClientApp::connect(o.url, *token);
  if (!client) {
    if (client.error().refused) {
      emit({{"event", "refused"}, {"reason", client.error().reason}});
      return 3;
    }
    std::fprintf(stderr, "vumo-netprobe: %s\n", client.error().reason.c_str());
    return 1;
  }
  auto& c = **client;
  emit({{"event", "connected"}, {"client_id", c.client_id()}});
  ecs::World& w = c.world();
  // Our cursor: the one entity the engine takes from a client.
  w.spawn(pc::CursorPos{0, 0}, pc::CursorMeta{c.client_id(), "probe", {200, 100, 50}}, replication::Replicate{});
  for (const auto& cmd : o.cmds) (void)replication::send_message(w, c.link(), net::kCmdChannel, cmd);
  if (o.view) (void)replication::send_message(w, c.link(), net::kCmdChannel, *o.view);

  Observer observer(o.until_log);
  const auto period = std::chrono::microseconds(15625);
  const auto start = std::chrono::steady_clock::now();
  const auto end =
      start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(o.seconds));
  const auto move_until = start + std::chrono::milliseconds(750);
  uint32_t tick = 0;
  uint32_t fired = 0;
  auto next = start;
  while (std::chrono::steady_clock::now() < end && c.connected() && !observer.done()) {
    ++tick;
    net::AvatarInputs in;
    const auto now = std::chrono::steady_clock::now();
    if (o.move)
      in = now < move_until ? net::AvatarInputs{o.move->first, o.move->second, 0, false}
                            : net::AvatarInputs{0, 0, kRestFacing, false};
    in.embodied = o.embody;
    // Shot k goes out at (k + 0.5) / N of the run.
    const double run_fraction = std::chrono::duration<double>(now - start).count() / o.seconds;
    if (fired < o.shots && run_fraction * o.shots >= fired + 0.5) {
      const float dir = aim_at_nearest_bug(w, c.client_id());
      (void)replication::send_message(w, c.link(), net::kCmdChannel,
                                      net::ShotFired{c.client_id(), {0, 0}, dir, "pistol"});
      ++fired;
    }
    (void)c.send_inputs(tick, in);
    c.frame();
    observer.look(c);
    if (o.move) observer.confirm_avatar(w);
    next += period;
    std::this_thread::sleep_until(next);
  }
  emit(observer.summary(w));
  return 0;
}
