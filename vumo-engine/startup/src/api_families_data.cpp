#include <utility>

#include "api_families.hpp"
#include "vumo/engine/startup/data_channels.hpp"
#include "vumo/engine/startup/engine_start.hpp"

namespace vumo::engine::startup {

// The channels exist with or without a store: the world's own writers
// (commands, scripts) send into them whatever the API has. The data-write pair
// inserted before the first frame is replaced, receiver and world sender
// together, so nothing is left sending to a receiver no drain reads.
void install_data_channels(ecs::Commands& commands, std::optional<runtime::api::DataPart>& data,
                           std::optional<runtime::api::SecretPart>& secrets) {
  auto [write_tx, write_rx] = base::make_channel<runtime::wires::DataWriteNotice>();
  auto [audit_tx, audit_rx] = base::make_channel<runtime::wires::SecretAuditNotice>();
  auto [served_tx, served_rx] = base::make_channel<runtime::wires::EndpointServedNotice>();
  if (data) {
    data->writes = write_tx;
    data->served = std::move(served_tx);
  }
  if (secrets) secrets->audits = audit_tx;
  commands.insert_resource(DataWriteRx{std::move(write_rx)});
  commands.insert_resource(DataWriteTx{std::move(write_tx)});
  commands.insert_resource(SecretAuditRx{std::move(audit_rx)});
  commands.insert_resource(SecretAuditTx{std::move(audit_tx)});
  commands.insert_resource(EndpointServedRx{std::move(served_rx)});
}

}  // namespace vumo::engine::startup
