// vumo-engine-otherproto: the engine with one message more in its protocol,
// so its handshake fingerprint differs from every client built from this
// tree. Tests start it to see how a client meets an engine of another
// protocol revision; it is never installed.
#include <sys/stat.h>

#include <any>
#include <utility>

#include "vumo/engine/startup/engine_shutdown.hpp"
#include "vumo/engine/startup/engine_start.hpp"
#include "vumo/netlink/registry.hpp"

namespace {

struct OtherProtocolProbe {};

void register_extra_message(vumo::ecs::App& app) {
  auto* protocol = app.world().get_resource<vumo::netlink::ProtocolRegistry>();
  if (protocol == nullptr) return;
  (void)protocol->add_message(
      typeid(OtherProtocolProbe), "vumo::test::OtherProtocolProbe", vumo::netlink::MessageDirection::Bidirectional,
      [](const std::any&, std::vector<uint8_t>&) -> vumo::base::Result<void> { return vumo::base::Ok(); },
      [](std::span<const uint8_t>) -> vumo::base::Result<std::any> { return std::any(OtherProtocolProbe{}); });
}

}  // namespace

int main() {
  ::umask(077);
  auto shutdown_signals = vumo::engine::startup::block_shutdown_signals();
  return vumo::engine::startup::run_engine(std::move(shutdown_signals), register_extra_message);
}
