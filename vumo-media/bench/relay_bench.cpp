// vumo_relay_bench: one publisher to ten subscribers through the relay on
// loopback, beside a bare QUIC stream echo (same library, no relay) as the
// baseline. Frames carry their send time; latency is send to receipt.
// The last line printed is one JSON object:
//   {"subscribers":10,"frames_per_s":...,"p50_ms":...,"p99_ms":...,"baseline_p50_ms":...}

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vumo/media/quic_conn.hpp"
#include "vumo/media/tls_identity.hpp"
#include "vumo/media/registry.hpp"
#include "vumo/media/relay.hpp"
#include "vumo/media/relay_client.hpp"

namespace {

using namespace vumo::media;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr int kSubscribers = 10;
constexpr int kFrames = 2000;
constexpr int kBatch = 50;
constexpr int kEchoes = 1000;

struct Figures {
  double frames_per_s = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  double baseline_p50_ms = 0;
} figures;

uint64_t now_us() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

bool run_until(asio::io_context& io, const std::function<bool()>& done) {
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (Clock::now() > give_up) return false;
    io.run_for(std::chrono::milliseconds(1));
  }
  return true;
}

void BM_RelayFanout(benchmark::State& state) {
  auto rooms = std::make_shared<RoomRegistry>();
  auto relay = start_media_relay(RelayConfig{"127.0.0.1:0", {"localhost"}}, rooms);
  if (!relay) {
    state.SkipWithError(relay.error().c_str());
    return;
  }
  const int64_t now = wall_clock_ms();
  const std::string token =
      mint_room_token(*rooms, RoomGrant{"board", "bench", {MediaKind::Audio}, now + 3'600'000, true}, now);
  const std::string url =
      "https://127.0.0.1:" + std::to_string((*relay)->port()) + "/?comms=bd7e919f20d509e5&token=" + token;
  const std::string path = "rooms/board/bench/audio";
  for (auto _ : state) {
    asio::io_context io;
    std::vector<std::unique_ptr<RelayClient>> subs;
    std::vector<int> received(kSubscribers, 0);
    std::vector<int> subscribed(kSubscribers, 0);
    std::vector<double> latency;
    latency.reserve(static_cast<size_t>(kFrames) * kSubscribers);
    for (int i = 0; i < kSubscribers; ++i) {
      RelayClientEvents e;
      e.line = [&, i](const std::string& verb, const std::string& p) {
        if (verb == "announce") subs[static_cast<size_t>(i)]->send_line("subscribe " + p);
        if (verb == "subscribed") subscribed[static_cast<size_t>(i)] = 1;
      };
      e.frame = [&, i](const GroupHeader&, const Frame& f) {
        ++received[static_cast<size_t>(i)];
        latency.push_back(static_cast<double>(now_us() - f.timestamp_ms) / 1000.0);
      };
      subs.push_back(std::make_unique<RelayClient>(io, RelayClientOptions{url, (*relay)->cert_sha256(), true}, e));
      (void)subs.back()->start();
    }
    bool published = false;
    RelayClientEvents pe;
    pe.line = [&](const std::string& verb, const std::string&) { published = published || verb == "published"; };
    bool admitted = false;
    pe.admitted = [&](const std::string&, const std::string&) { admitted = true; };
    RelayClient pub(io, RelayClientOptions{url, (*relay)->cert_sha256(), true}, pe);
    (void)pub.start();
    run_until(io, [&] { return admitted; });
    pub.send_line("publish " + path);
    run_until(io, [&] { return published && std::count(subscribed.begin(), subscribed.end(), 1) == kSubscribers; });
    const auto start = Clock::now();
    for (int sent = 0; sent < kFrames;) {
      for (int k = 0; k < kBatch; ++k, ++sent) {
        // The timestamp field carries microseconds here: the bench's own clock.
        pub.send_group(GroupHeader{path, "opus", static_cast<uint64_t>(sent)},
                       {Frame{now_us(), std::string(160, 'o')}});
      }
      const int target = sent;
      if (!run_until(
              io, [&] { return std::all_of(received.begin(), received.end(), [&](int n) { return n >= target; }); })) {
        std::string counts;
        for (int n : received) counts += std::to_string(n) + " ";
        std::fprintf(stderr, "sent %d, received %s\n", target, counts.c_str());
        state.SkipWithError("frames lost on loopback");
        return;
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.frames_per_s = static_cast<double>(kFrames) * kSubscribers / seconds;
    figures.p50_ms = percentile(latency, 0.50);
    figures.p99_ms = percentile(latency, 0.99);
  }
  state.counters["frames_per_s"] = figures.frames_per_s;
  state.counters["p50_ms"] = figures.p50_ms;
  state.counters["p99_ms"] = figures.p99_ms;
}

// The baseline: one QUIC connection, a 160-byte message echoed on one
// bidirectional stream, without the relay's admission or fan-out.
void BM_QuicEcho(benchmark::State& state) {
  using asio::ip::udp;
  auto identity = TlsIdentity::generate({"localhost"});
  if (!identity) {
    state.SkipWithError(identity.error().c_str());
    return;
  }
  for (auto _ : state) {
    asio::io_context io;
    udp::socket server_sock(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    udp::socket client_sock(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto to_addr = [](const udp::endpoint& ep) {
      SockAddr a;
      std::memcpy(&a.storage, ep.data(), ep.size());
      a.len = static_cast<socklen_t>(ep.size());
      return a;
    };
    const SockAddr server_addr = to_addr(server_sock.local_endpoint());
    const SockAddr client_addr = to_addr(client_sock.local_endpoint());
    std::unique_ptr<QuicConn> server;
    std::string echo_in;
    std::vector<std::pair<int64_t, std::string>> echo_pending;
    QuicEvents cev;
    std::string got;
    cev.stream_data = [&](int64_t, std::span<const uint8_t> d, bool) {
      got.append(reinterpret_cast<const char*>(d.data()), d.size());
    };
    auto client = QuicConn::connect(client_addr, server_addr, "localhost", cev);
    if (!client) {
      state.SkipWithError(client.error().c_str());
      return;
    }
    auto send_from = [](udp::socket& sock) {
      return [&sock](const SockAddr& to, std::span<const uint8_t> p) {
        udp::endpoint ep;
        std::memcpy(ep.data(), to.get(), to.len);
        ep.resize(to.len);
        boost::system::error_code ec;
        sock.send_to(asio::buffer(p.data(), p.size()), ep, 0, ec);
      };
    };
    auto pump = [&] {
      std::vector<uint8_t> buf(65536);
      boost::system::error_code ec;
      for (bool any = true; any;) {
        any = false;
        udp::endpoint from;
        size_t n;
        while (server_sock.available(ec) > 0 && (n = server_sock.receive_from(asio::buffer(buf), from, 0, ec)) > 0) {
          any = true;
          if (!server) {
            ngtcp2_pkt_hd hd{};
            if (ngtcp2_accept(&hd, buf.data(), n) != 0) continue;
            QuicEvents sev;
            sev.stream_data = [&](int64_t id, std::span<const uint8_t> d, bool) {
              echo_pending.emplace_back(id, std::string(reinterpret_cast<const char*>(d.data()), d.size()));
            };
            auto accepted = QuicConn::accept(hd, server_addr, to_addr(from), **identity, sev);
            if (!accepted) continue;
            server = std::move(*accepted);
          }
          (void)server->read(to_addr(from), {buf.data(), n});
          for (auto& [id, bytes] : std::exchange(echo_pending, {})) server->write(id, bytes);
          (void)server->flush(send_from(server_sock));
        }
        while (client_sock.available(ec) > 0 && (n = client_sock.receive_from(asio::buffer(buf), from, 0, ec)) > 0) {
          any = true;
          (void)(*client)->read(to_addr(from), {buf.data(), n});
          (void)(*client)->flush(send_from(client_sock));
        }
        if (server && server->expiry() <= quic_now()) {
          (void)server->on_expiry();
          (void)server->flush(send_from(server_sock));
        }
        if ((*client)->expiry() <= quic_now()) {
          (void)(*client)->on_expiry();
          (void)(*client)->flush(send_from(client_sock));
        }
      }
    };
    (void)(*client)->flush(send_from(client_sock));
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (!(*client)->handshake_done() && Clock::now() < give_up) pump();
    auto stream = (*client)->open_bidi();
    if (!stream) {
      state.SkipWithError("no stream");
      return;
    }
    std::vector<double> rtt;
    const std::string message(160, 'e');
    for (int i = 0; i < kEchoes && Clock::now() < give_up; ++i) {
      got.clear();
      const auto t0 = Clock::now();
      (*client)->write(*stream, message);
      (void)(*client)->flush(send_from(client_sock));
      while (got.size() < message.size() && Clock::now() < give_up) pump();
      rtt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    figures.baseline_p50_ms = percentile(rtt, 0.50);
  }
  state.counters["baseline_p50_ms"] = figures.baseline_p50_ms;
}

BENCHMARK(BM_RelayFanout)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuicEcho)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("{\"subscribers\":%d,\"frames_per_s\":%.1f,\"p50_ms\":%.3f,\"p99_ms\":%.3f,\"baseline_p50_ms\":%.3f}\n",
              kSubscribers, figures.frames_per_s, figures.p50_ms, figures.p99_ms, figures.baseline_p50_ms);
  return 0;
}
