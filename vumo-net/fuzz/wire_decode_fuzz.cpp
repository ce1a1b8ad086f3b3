// libFuzzer target: every protocol record decoder on arbitrary bytes.
// The first byte picks the record type. A decoded record must encode, and
// that encoding must decode and encode to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <tuple>

#include "vumo/net/cmd.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/net/wire_codec.hpp"
#include "vumo/protocol/components.hpp"

namespace {

using namespace vumo;
using Records = decltype(std::tuple_cat(
    std::declval<protocol::ReplicatedComponents>(),
    std::declval<std::tuple<net::Cmd, net::AgentStatusReport, net::InjectionAck, net::PromptDelivery, net::AgentControl,
                            net::CatalogMessage, net::LogLine, net::ActivityPulse, net::PtyOutput, net::PromptDelivered,
                            net::ShotFired, net::BugDied, net::BugHit, net::CameraView, net::AvatarInputMessage>>()));

template <class T>
void check(std::span<const uint8_t> bytes) {
  auto first = net::decode_record<T>(bytes);
  if (!first.ok()) return;
  auto encoded = net::encode_to_bytes(*first);
  auto second = net::decode_record<T>(encoded);
  if (!second.ok()) std::abort();
  if (net::encode_to_bytes(*second) != encoded) std::abort();
}

template <size_t... I>
void dispatch(size_t which, std::span<const uint8_t> bytes, std::index_sequence<I...>) {
  ((which == I ? check<std::tuple_element_t<I, Records>>(bytes) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr size_t kCount = std::tuple_size_v<Records>;
  dispatch(data[0] % kCount, std::span<const uint8_t>(data + 1, size - 1), std::make_index_sequence<kCount>());
  return 0;
}
