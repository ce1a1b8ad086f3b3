// Fuzz target over the packet and fragment readers: the header, the body, the
// fragment checks and a whole receive pass of a transport holding a channel
// of every mode. Built for libFuzzer under clang (-fsanitize=fuzzer);
// elsewhere a small mutating driver stands in:
//
//   vumo_transport_packet_fuzz [seconds] [seed]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "vumo/transport/packet_builder.hpp"
#include "vumo/transport/transport.hpp"

using namespace vumo::transport;
using namespace std::chrono_literals;

namespace {

struct Harness {
  ChannelRegistry registry;
  Transport transport;
  FragmentReceiver fragments;
  uint64_t frame = 0;

  Harness() {
    const ChannelMode modes[] = {ChannelMode::unordered_unreliable_with_acks(), ChannelMode::unordered_unreliable(),
                                 ChannelMode::sequenced_unreliable(),           ChannelMode::unordered_reliable(),
                                 ChannelMode::sequenced_reliable(),             ChannelMode::ordered_reliable()};
    int i = 0;
    for (auto m : modes) (void)registry.add_channel("fuzz::C" + std::to_string(i++), {m, 0ns, 1.0f});
    TransportLimits limits;
    limits.receive.max_message_size = 64 * 1024;
    limits.receive.max_reassembly_bytes = 1 << 20;
    limits.receive.max_reassembly_entries = 64;
    limits.receive.max_buffered_messages = 256;
    transport = Transport(PriorityConfig{}, limits, vumo::base::Log::discard());
    (void)transport.add_channels(registry, LinkSide::Server);
  }

  void run(const uint8_t* data, size_t size) {
    SharedBytes input = SharedBytes::copy_of({data, size});
    // The readers on their own.
    {
      ByteReader r(input);
      if (auto h = read_packet_header(r); h.ok()) {
        (void)read_packet_body(r, h->packet_type, [&](ChannelId, MessageData d) -> vumo::base::Result<void> {
          if (auto* f = std::get_if<FragmentData>(&d)) (void)fragments.accept_fragment(*f, 0, std::nullopt);
          return vumo::base::Ok();
        });
      }
    }
    // A receive pass: the input split into packets at every 0xFF 0xFE pair.
    std::vector<SharedBytes> packets;
    size_t start = 0;
    for (size_t i = 0; i + 1 < size; ++i) {
      if (data[i] == 0xFF && data[i + 1] == 0xFE) {
        packets.push_back(input.slice(start, i - start));
        start = i + 2;
      }
    }
    packets.push_back(input.slice(start, size - start));
    ++frame;
    FrameTime t{Duration{16ms * frame}, 16ms};
    transport.receive_pass(t, 50ms, std::move(packets));
    for (auto& [id, r] : transport.receivers())
      while (read_message(r)) {
      }
    (void)transport.send_pass(t, Tick(frame), registry);
    if (fragments.incomplete_count() > 32) fragments = FragmentReceiver();
  }
};

Harness& harness() {
  static Harness h;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  harness().run(data, size);
  return 0;
}

#ifndef VUMO_LIBFUZZER
// Seeds are real packets of a peer's transport; each round mutates one.
int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  std::mt19937_64 rng(seed);

  ChannelRegistry reg = harness().registry;  // same channels, same ids
  Transport peer;
  (void)peer.add_channels(reg, LinkSide::Client);
  std::vector<std::vector<uint8_t>> corpus;
  for (int f = 0; f < 40; ++f) {
    for (auto& [kind, entry] : peer.senders()) {
      size_t len = std::uniform_int_distribution<size_t>(0, 4000)(rng);
      (void)peer.send_to_channel(kind, SharedBytes(std::vector<uint8_t>(len, uint8_t(f))));
    }
    for (auto& p : peer.send_pass({Duration{16ms * f}, 16ms}, Tick(f), reg)) corpus.push_back(std::move(p));
  }

  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::vector<uint8_t> input = corpus[rng() % corpus.size()];
    int edits = 1 + int(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 6) {
        case 0: if (!input.empty()) input[rng() % input.size()] = uint8_t(rng()); break;
        case 1: if (!input.empty()) input.resize(rng() % input.size()); break;
        case 2: input.insert(input.begin() + long(rng() % (input.size() + 1)), uint8_t(rng())); break;
        case 3: if (!input.empty()) input[rng() % input.size()] ^= uint8_t(1u << (rng() % 8)); break;
        case 4: {  // splice another packet behind a separator
          const auto& other = corpus[rng() % corpus.size()];
          input.push_back(0xFF);
          input.push_back(0xFE);
          input.insert(input.end(), other.begin(), other.end());
          break;
        }
        default: if (input.size() > 12) input[11 + rng() % 4 % (input.size() - 11)] = uint8_t(0xC0 | (rng() & 0x3F));
      }
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
  }
  const TransportStats& s = harness().transport.stats();
  std::printf("%llu runs; packets accepted %llu, rejected %llu, discarded %llu; messages refused %llu\n",
              (unsigned long long)runs, (unsigned long long)s.packets_received, (unsigned long long)s.packets_rejected,
              (unsigned long long)s.packets_discarded, (unsigned long long)s.messages_refused);
  return 0;
}
#endif
