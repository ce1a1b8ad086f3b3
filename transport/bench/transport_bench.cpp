// Messages per second through a pair of transports on an ordered reliable
// channel, over an in-memory link without loss and with 5% loss.

#include <benchmark/benchmark.h>

#include <deque>
#include <random>

#include "vumo/transport/transport.hpp"

namespace {

using namespace vumo::transport;
using namespace std::chrono_literals;

// Packets take one frame each way: two frames (32 ms) there and back.
constexpr Duration kRtt = 40ms;

void BM_OrderedReliable(benchmark::State& state) {
  const double loss = double(state.range(0)) / 100.0;
  const size_t size = size_t(state.range(1));
  ChannelRegistry reg;
  auto cmd = *reg.add_channel("bench::Cmd", {ChannelMode::ordered_reliable({0ms, 1.5f}), 0ns, 1.0f},
                              ChannelDirection::ClientToServer);
  Transport client(PriorityConfig{}, TransportLimits{}, vumo::base::Log::discard());
  Transport server(PriorityConfig{}, TransportLimits{}, vumo::base::Log::discard());
  (void)client.add_channels(reg, LinkSide::Client);
  (void)server.add_channels(reg, LinkSide::Server);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<SharedBytes> up, down;
  SharedBytes payload(std::vector<uint8_t>(size, 0x5A));
  int64_t delivered = 0;
  uint64_t frame = 0;
  for (auto _ : state) {
    ++frame;
    FrameTime t{Duration{16ms * frame}, 16ms};
    client.receive_pass(t, kRtt, std::exchange(down, {}));
    server.receive_pass(t, kRtt, std::exchange(up, {}));
    for (int i = 0; i < 64; ++i)
      if (!client.send_to_channel(cmd.first, payload).ok()) break;
    while (server.read_message(cmd.second)) ++delivered;
    for (auto& p : client.send_pass(t, uint16_t(frame), reg))
      if (u(rng) >= loss) up.push_back(SharedBytes(std::move(p)));
    for (auto& p : server.send_pass(t, uint16_t(frame), reg))
      if (u(rng) >= loss) down.push_back(SharedBytes(std::move(p)));
  }
  state.SetItemsProcessed(delivered);
  state.SetBytesProcessed(delivered * int64_t(size));
}

BENCHMARK(BM_OrderedReliable)
    ->ArgNames({"loss%", "bytes"})
    ->Args({0, 200})
    ->Args({5, 200})
    ->Args({0, 3000})
    ->Args({5, 3000});

}  // namespace
