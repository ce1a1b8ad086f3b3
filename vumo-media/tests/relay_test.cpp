// The relay on loopback with in-process clients: admission over QUIC (426
// before 401, live tokens admitted), the admission deadline, forwarding
// between sessions within their scopes, certificate pinning and shutdown.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vumo/media/admission.hpp"
#include "vumo/media/registry.hpp"
#include "vumo/media/relay.hpp"
#include "vumo/media/relay_client.hpp"

namespace vumo::media {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct LogLines {
  std::mutex mu;
  std::vector<std::pair<base::LogLevel, std::string>> lines;
  base::Log log() {
    return base::Log([this](const base::LogRecord& r) {
      std::lock_guard lock(mu);
      lines.emplace_back(r.level, std::string(r.text));
    });
  }
  bool has(base::LogLevel level, const std::string& text) {
    std::lock_guard lock(mu);
    for (const auto& [l, t] : lines) {
      if (l == level && t == text) return true;
    }
    return false;
  }
};

struct Relay {
  LogLines logs;
  std::shared_ptr<RoomRegistry> rooms = std::make_shared<RoomRegistry>();
  std::unique_ptr<RelayHandle> handle;

  explicit Relay(std::chrono::milliseconds deadline = kAdmissionDeadline) {
    auto started = start_media_relay(RelayConfig{"127.0.0.1:0", {"localhost"}, logs.log(), deadline}, rooms);
    EXPECT_TRUE(started.ok()) << started.error();
    if (started) handle = std::move(*started);
  }
  std::string url(const std::string& query) const {
    return "https://127.0.0.1:" + std::to_string(handle->port()) + "/?" + query;
  }
  std::string mint(const std::string& principal, bool subscribe = true) {
    const int64_t now = wall_clock_ms();
    return mint_room_token(*rooms, RoomGrant{"board", principal, {MediaKind::Audio}, now + 3'600'000, subscribe}, now);
  }
  static std::string comms() { return "comms=bd7e919f20d509e5"; }
};

// What one client saw.
struct Seen {
  std::optional<std::string> cert;
  std::optional<std::pair<std::string, std::string>> admitted;
  std::vector<std::pair<std::string, std::string>> lines;
  std::map<std::string, int> frames;
  std::optional<RelayClose> closed;
};

// Clients on one io_context, run on the test's thread until `done` holds
// (or a generous safety limit passes, which fails the test).
struct Clients {
  asio::io_context io;
  std::vector<std::unique_ptr<RelayClient>> clients;
  std::vector<std::unique_ptr<Seen>> seen;

  using OnLine = std::function<void(RelayClient&, Seen&, const std::string&, const std::string&)>;

  RelayClient& add(const std::string& url, std::optional<std::string> pin = std::nullopt, bool request = true,
                   OnLine on_line = {}) {
    const size_t i = clients.size();
    seen.push_back(std::make_unique<Seen>());
    Seen& s = *seen.back();
    RelayClientEvents e;
    e.cert = [&s](const std::string& sha) { s.cert = sha; };
    e.admitted = [&s](const std::string& p, const std::string& r) { s.admitted = std::pair{p, r}; };
    e.line = [this, i, &s, on_line](const std::string& v, const std::string& p) {
      s.lines.emplace_back(v, p);
      if (on_line) on_line(*clients[i], s, v, p);
    };
    e.frame = [&s](const GroupHeader& g, const Frame&) { ++s.frames[g.path]; };
    e.closed = [&s](const RelayClose& c) { s.closed = c; };
    clients.push_back(
        std::make_unique<RelayClient>(io, RelayClientOptions{url, std::move(pin), request}, std::move(e)));
    auto started = clients.back()->start();
    EXPECT_TRUE(started.ok()) << started.error();
    return *clients.back();
  }

  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      io.run_for(5ms);
    }
    return true;
  }
};

TEST(Relay, RefusalsCloseWithTheStatusAndLiveTokensAreAdmitted) {
  Relay relay;
  ASSERT_TRUE(relay.handle);
  const std::string live = relay.mint("local-owner");
  const struct {
    std::string query;
    uint64_t code;  // 0: admitted
    const char* reason;
    const char* log;
  } cases[] = {
      {"token=" + live, 426, "Upgrade Required",
       "[media] comms.version_mismatch — peer comms fingerprint 0x0 != ours 0xbd7e919f20d509e5 "
       "(moq=lite;grammar=v1;media=audio); client and box must ride the same comms bump"},
      {"", 426, "Upgrade Required", nullptr},
      {Relay::comms(), 401, "Unauthorized",
       "[media] comms.unauthorized — room token missing, unknown, or expired (no token presented); mint one at "
       "POST /api/v1/comms/room-token"},
      {Relay::comms() + "&token=room_00000000000000000000000000000000", 401, "Unauthorized",
       "[media] comms.unauthorized — room token missing, unknown, or expired (unknown token); mint one at POST "
       "/api/v1/comms/room-token"},
      {Relay::comms() + "&token=" + live, 0, "",
       "[media] comms.session_ok — principal 'local-owner' joined room 'board' (publish [Audio])"},
  };
  for (const auto& c : cases) {
    Clients clients;
    clients.add(relay.url(c.query));
    Seen& seen = *clients.seen.back();
    ASSERT_TRUE(clients.run_until([&] { return seen.closed || seen.admitted; })) << c.query;
    EXPECT_EQ(seen.cert, relay.handle->cert_sha256());
    if (c.code == 0) {
      ASSERT_TRUE(seen.admitted) << c.query;
      EXPECT_EQ(seen.admitted->first, "rooms/board/local-owner/");
      EXPECT_EQ(seen.admitted->second, "rooms/board/");
    } else {
      ASSERT_TRUE(seen.closed) << c.query;
      EXPECT_TRUE(seen.closed->application) << c.query;
      EXPECT_EQ(seen.closed->code, c.code) << c.query;
      EXPECT_EQ(seen.closed->reason, c.reason) << c.query;
    }
    if (c.log) {
      const auto level = c.code ? base::LogLevel::Warn : base::LogLevel::Info;
      EXPECT_TRUE(relay.logs.has(level, c.log)) << c.log;
    }
  }
}

Clients::OnLine subscriber() {
  return [](RelayClient& c, Seen&, const std::string& verb, const std::string& p) {
    if (verb == "announce") c.send_line("subscribe " + p);
  };
}

bool has_line(const Seen& s, const std::string& verb, const std::string& path) {
  return std::find(s.lines.begin(), s.lines.end(), std::pair{verb, path}) != s.lines.end();
}

TEST(Relay, SubscribersReceiveEveryGroupOfTheirRoomAndNothingOutsideTheGrant) {
  Relay relay;
  ASSERT_TRUE(relay.handle);
  const std::string owner = relay.mint("local-owner");
  const std::string other = relay.mint("guest-2");
  Clients clients;
  const std::string audio = "rooms/board/local-owner/audio";
  clients.add(relay.url(Relay::comms() + "&token=" + other), relay.handle->cert_sha256(), true, subscriber());
  clients.add(relay.url(Relay::comms() + "&token=" + other), relay.handle->cert_sha256(), true, subscriber());
  Seen& sub1 = *clients.seen[0];
  Seen& sub2 = *clients.seen[1];
  ASSERT_TRUE(clients.run_until([&] { return sub1.admitted && sub2.admitted; }));

  RelayClient& pub = clients.add(relay.url(Relay::comms() + "&token=" + owner), std::nullopt, true,
                                 [](RelayClient&, Seen&, const std::string&, const std::string&) {});
  Seen& pubs = *clients.seen[2];
  ASSERT_TRUE(clients.run_until([&] { return pubs.admitted.has_value(); }));
  // Another principal's path, another media kind, and a malformed path.
  for (const char* path : {"rooms/board/intruder/audio", "rooms/board/local-owner/video",
                           "rooms/board/local-owner/audio/../x", "rooms/lobby/local-owner/audio"}) {
    pub.send_line(std::string("publish ") + path);
  }
  pub.send_line("publish " + audio);
  // The relay forwards live groups only: the groups go out once both
  // subscriptions stand, or a subscriber slowed down would miss the first.
  ASSERT_TRUE(clients.run_until([&] {
    return has_line(pubs, "published", audio) && has_line(sub1, "subscribed", audio) &&
           has_line(sub2, "subscribed", audio);
  }));
  for (int i = 0; i < 100; ++i) {
    pub.send_group(GroupHeader{audio, "opus", static_cast<uint64_t>(i)},
                   {Frame{static_cast<uint64_t>(1000 + i), std::string(160, 'x')}});
  }
  ASSERT_TRUE(clients.run_until([&] { return sub1.frames[audio] == 100 && sub2.frames[audio] == 100; }))
      << sub1.frames[audio] << " / " << sub2.frames[audio];
  for (const char* path : {"rooms/board/intruder/audio", "rooms/board/local-owner/video",
                           "rooms/board/local-owner/audio/../x", "rooms/lobby/local-owner/audio"}) {
    EXPECT_TRUE(has_line(pubs, "refused", path)) << path;
    EXPECT_FALSE(has_line(sub1, "announce", path)) << path;
  }
  // Groups on a path the session never got to publish go nowhere.
  pub.send_group(GroupHeader{"rooms/board/local-owner/video", "opus", 0}, {Frame{1, "v"}});
  pub.send_group(GroupHeader{audio, "h264", 0}, {Frame{1, "v"}});  // not the audio track
  pub.send_line("unpublish " + audio);
  ASSERT_TRUE(
      clients.run_until([&] { return has_line(sub1, "unannounce", audio) && has_line(sub2, "unannounce", audio); }));
  EXPECT_EQ(sub1.frames.size(), 1u);
  EXPECT_EQ(sub2.frames.size(), 1u);
  EXPECT_EQ(sub1.frames[audio], 100);
  EXPECT_TRUE(has_line(sub1, "announce", audio));
  EXPECT_TRUE(has_line(pubs, "published", audio));
}

TEST(Relay, ASubscriberThatStopsReadingLosesGroupsWithoutSlowingTheOthers) {
  Relay relay;
  ASSERT_TRUE(relay.handle);
  const std::string owner = relay.mint("local-owner");
  const std::string path = "rooms/board/local-owner/audio";
  Clients fast;
  Clients slow;
  fast.add(relay.url(Relay::comms() + "&token=" + owner), std::nullopt, true, subscriber());
  slow.add(relay.url(Relay::comms() + "&token=" + owner), std::nullopt, true, subscriber());
  Seen& fs = *fast.seen[0];
  Seen& ss = *slow.seen[0];
  ASSERT_TRUE(slow.run_until([&] { return ss.admitted.has_value(); }));
  ASSERT_TRUE(fast.run_until([&] { return fs.admitted.has_value(); }));
  constexpr int kGroups = 400;  // 400 × 8 KiB: far beyond the slow one's backlog
  RelayClient& pub = fast.add(relay.url(Relay::comms() + "&token=" + owner));
  ASSERT_TRUE(fast.run_until([&] { return fast.seen[1]->admitted.has_value(); }));
  pub.send_line("publish " + path);
  ASSERT_TRUE(fast.run_until([&] { return has_line(fs, "announce", path); }));
  ASSERT_TRUE(slow.run_until([&] { return has_line(ss, "subscribed", path); }));
  ASSERT_TRUE(fast.run_until([&] { return has_line(fs, "subscribed", path); }));
  // In batches the fast subscriber keeps up with; the slow client's loop
  // does not run meanwhile: it reads and acknowledges nothing.
  for (int i = 0; i < kGroups; ++i) {
    pub.send_group(GroupHeader{path, "opus", static_cast<uint64_t>(i)},
                   {Frame{static_cast<uint64_t>(i), std::string(8192, 'a')}});
    if ((i + 1) % 10 == 0) {
      ASSERT_TRUE(fast.run_until([&] { return fs.frames[path] == i + 1; })) << fs.frames[path] << " of " << i + 1;
    }
  }
  ASSERT_TRUE(fast.run_until([&] { return pub.drained(); }));
  slow.run_until([] { return false; }, 2s);
  EXPECT_GT(ss.frames[path], 0);
  EXPECT_LT(ss.frames[path], kGroups);
}

TEST(Relay, ASessionOutlivesTheInitialStreamLimit) {
  // Each group takes a stream of its own; the peers' first credit is 1000.
  Relay relay;
  ASSERT_TRUE(relay.handle);
  const std::string token = relay.mint("local-owner");
  const std::string path = "rooms/board/local-owner/audio";
  Clients clients;
  clients.add(relay.url(Relay::comms() + "&token=" + token), std::nullopt, true, subscriber());
  RelayClient& pub = clients.add(relay.url(Relay::comms() + "&token=" + token));
  Seen& sub = *clients.seen[0];
  ASSERT_TRUE(clients.run_until([&] { return sub.admitted && clients.seen[1]->admitted; }));
  pub.send_line("publish " + path);
  ASSERT_TRUE(clients.run_until([&] { return has_line(sub, "subscribed", path); }));
  constexpr int kGroups = 2500;
  for (int i = 0; i < kGroups; ++i) {
    pub.send_group(GroupHeader{path, "opus", static_cast<uint64_t>(i)}, {Frame{static_cast<uint64_t>(i), "f"}});
    if ((i + 1) % 100 == 0) {
      ASSERT_TRUE(clients.run_until([&] { return sub.frames[path] == i + 1; })) << sub.frames[path] << " of " << i + 1;
    }
  }
}

TEST(Relay, ASilentPeerIsClosedWith408WhileOthersAreAdmitted) {
  Relay relay(5000ms);  // long enough for the second handshake on a busy machine
  ASSERT_TRUE(relay.handle);
  Clients clients;
  clients.add(relay.url(""), std::nullopt, /*request=*/false);
  Seen& idle = *clients.seen[0];
  ASSERT_TRUE(clients.run_until([&] { return idle.cert.has_value(); }));
  clients.add(relay.url(Relay::comms() + "&token=" + relay.mint("local-owner")));
  Seen& live = *clients.seen[1];
  ASSERT_TRUE(clients.run_until([&] { return live.admitted || idle.closed; }));
  EXPECT_TRUE(live.admitted.has_value());
  EXPECT_FALSE(idle.closed.has_value());
  ASSERT_TRUE(clients.run_until([&] { return idle.closed.has_value(); }));
  EXPECT_EQ(idle.closed->code, 408u);
  EXPECT_EQ(idle.closed->reason, "Request Timeout");
  EXPECT_FALSE(live.closed.has_value());
}

TEST(Relay, AClientPinningAnotherCertificateSendsNothing) {
  Relay relay;
  ASSERT_TRUE(relay.handle);
  Clients clients;
  RelayClient& wrong = clients.add(relay.url(Relay::comms() + "&token=" + relay.mint("p")), std::string(64, '0'));
  Seen& seen = *clients.seen[0];
  ASSERT_TRUE(clients.run_until([&] { return seen.closed.has_value(); }));
  EXPECT_TRUE(wrong.pin_mismatch());
  EXPECT_FALSE(seen.admitted.has_value());
  EXPECT_FALSE(relay.logs.has(base::LogLevel::Info,
                              "[media] comms.session_ok — principal 'p' joined room 'board' (publish [Audio])"));
}

TEST(Relay, AGrantWithoutSubscribeMayPublishButIsOfferedNothing) {
  Relay relay;
  ASSERT_TRUE(relay.handle);
  Clients clients;
  clients.add(relay.url(Relay::comms() + "&token=" + relay.mint("deaf", false)), std::nullopt, true, subscriber());
  Seen& deaf = *clients.seen[0];
  ASSERT_TRUE(clients.run_until([&] { return deaf.admitted.has_value(); }));
  EXPECT_EQ(deaf.admitted->second, "-");
  clients.clients[0]->send_line("subscribe rooms/board/x/audio");
  clients.clients[0]->send_line("publish rooms/board/deaf/audio");
  ASSERT_TRUE(clients.run_until([&] { return has_line(deaf, "published", "rooms/board/deaf/audio"); }));
  EXPECT_TRUE(has_line(deaf, "refused", "rooms/board/x/audio"));
}

// One admitted client, then the relay stopped under it.
void stop_under_admitted_client(Relay& relay, Clients& clients) {
  ASSERT_TRUE(relay.handle);
  clients.add(relay.url(Relay::comms() + "&token=" + relay.mint("local-owner")));
  ASSERT_TRUE(clients.run_until([&] { return clients.seen[0]->admitted.has_value(); }));
  relay.handle->stop();
}

TEST(Relay, StoppingClosesEveryConnectionWithServerShutdown) {
  Relay relay;
  Clients clients;
  ASSERT_NO_FATAL_FAILURE(stop_under_admitted_client(relay, clients));
  Seen& seen = *clients.seen[0];
  EXPECT_TRUE(relay.logs.has(base::LogLevel::Info, "[media] relay stopped"));
  ASSERT_TRUE(clients.run_until([&] { return seen.closed.has_value(); }));
  EXPECT_TRUE(seen.closed->application);
  EXPECT_EQ(seen.closed->code, 0u);
  EXPECT_EQ(seen.closed->reason, "server shutdown");
  relay.handle->stop();  // a second stop is harmless
}

TEST(Relay, TheCloseIsSeenEvenAfterADatagramToTheStoppedRelayBounced) {
  Relay relay;
  Clients clients;
  ASSERT_NO_FATAL_FAILURE(stop_under_admitted_client(relay, clients));
  Seen& seen = *clients.seen[0];
  // The relay's port is closed now: this line's datagram comes back as an
  // ICMP error, which the socket reports before the close waiting behind it.
  clients.clients[0]->send_line("subscribe rooms/board/x/audio");
  ASSERT_TRUE(clients.run_until([&] { return seen.closed.has_value(); }));
  EXPECT_TRUE(seen.closed->application);
  EXPECT_EQ(seen.closed->reason, "server shutdown");
}

TEST(Relay, StartFailuresAreReportedAsText) {
  Relay first;
  ASSERT_TRUE(first.handle);
  const std::string busy = "127.0.0.1:" + std::to_string(first.handle->port());
  // A UDP port held by another socket (the first relay) cannot be bound again.
  auto second = start_media_relay(RelayConfig{busy, {"localhost"}}, std::make_shared<RoomRegistry>());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "relay bind " + busy + " failed: Address already in use");
  auto no_port = start_media_relay(RelayConfig{"127.0.0.1", {"localhost"}}, std::make_shared<RoomRegistry>());
  ASSERT_FALSE(no_port.ok());
  EXPECT_TRUE(no_port.error().starts_with("relay bind 127.0.0.1 failed: ")) << no_port.error();
}

TEST(Relay, TheRelayLogsWhereItListens) {
  Relay relay;
  ASSERT_TRUE(relay.handle);
  EXPECT_EQ(relay.handle->local_addr(), "127.0.0.1:" + std::to_string(relay.handle->port()));
  EXPECT_TRUE(relay.logs.has(base::LogLevel::Info, "[media] comms.local_ok — embedded MoQ relay listening on " +
                                                       relay.handle->local_addr() +
                                                       " (schema moq=lite;grammar=v1;media=audio)"));
  EXPECT_EQ(relay.handle->cert_sha256().size(), 64u);
}

TEST(RelayBindText, LocalBoxesStayOnLoopbackUnlessTold) {
  const struct {
    std::optional<std::string> given;
    bool hosted;
    const char* want;
  } cases[] = {
      {std::nullopt, false, "127.0.0.1:4443"},
      {std::nullopt, true, "0.0.0.0:4443"},
      {std::string("  "), false, "127.0.0.1:4443"},
      {std::string(""), true, "0.0.0.0:4443"},
      {std::string(" 0.0.0.0:9 "), false, " 0.0.0.0:9 "},  // an explicit bind is used as given
      {std::string("[::1]:5000"), true, "[::1]:5000"},
  };
  for (const auto& c : cases) EXPECT_EQ(relay_bind_text(c.given, c.hosted), c.want) << c.want;
}

}  // namespace
}  // namespace vumo::media
