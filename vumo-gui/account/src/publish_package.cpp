// The board as the swarm file a hosted box boots with, and the serving of
// one publish request up to the hand-off to its launch watcher.
#include <fmt/format.h>

#include "billing_workers.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/core/pasted_secrets.hpp"
#include "vumo/gui/account/publish.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/common/atomic_file.hpp"
#include "vumo/gui/common/workers.hpp"

namespace vumo::gui::account {
namespace {

namespace ev = billing_event;

void send_failed(Billing& billing, std::optional<std::string> error, std::string status) {
  (void)billing.tx.send(ev::LaunchFailed{std::move(error), std::move(status)});
}

}  // namespace

PublishPackage build_publish_package(ecs::World& world) {
  return files::build_published_board(world, files::board_node_entities(world), files::board_wire_entities(world));
}

PublishFile render_publish_file(const core::GridSnapshot& snapshot) {
  auto text = core::publishable_board_text(snapshot);
  if (text) return std::move(*text);
  const auto& error = text.error();
  if (error.kind == core::SwarmExportError::Kind::PastedSecrets)
    return PublishRefused{core::pasted_secret_message(error)};
  return PublishFailed{error.message};
}

std::string set_again_text(std::span<const std::string> items) {
  if (items.empty()) return {};
  return fmt::format("set again on the box: {}", fmt::join(items, ", "));
}

void process_publish_request(const PublishInputs& in, Billing& billing, PublishStatus& status, const base::Log& log) {
  const PublishPackage& package = in.package;
  PublishFile file = render_publish_file(package.snapshot);
  if (const auto* refused = std::get_if<PublishRefused>(&file)) {
    log.error("[publish] refused: {}", refused->error);
    return send_failed(billing, refused->error,
                       "Publish was refused: part of your board looks like it contains a pasted secret value \u2014 "
                       "move secrets into a Vault node, then press Publish again.");
  }
  if (const auto* failed = std::get_if<PublishFailed>(&file)) {
    log.error("[publish] export failed: {}", failed->error);
    return send_failed(billing, failed->error,
                       "We couldn't package your board into a launch file \u2014 press Publish again; if it keeps "
                       "happening, contact support.");
  }
  std::string text = std::move(std::get<std::string>(file));
  const size_t size = text.size();
  if (size > kBootPathLimit) {
    log.error("[publish] board too large for the boot path: {} B > {} B \u2014 refused at submit", size,
              kBootPathLimit);
    return send_failed(billing, std::nullopt,
                       fmt::format("Your board is too large to publish right now ({} KB; the current limit is {} KB) "
                                   "\u2014 trim the largest context docs, then press Publish again.",
                                   size / 1024, kBootPathLimit / 1024));
  }
  log.info("[publish] serialized {} nodes + {} wires \u2192 full-fidelity swarm file ({} B)",
           package.snapshot.agents.size(), package.snapshot.wires.size(), size);
  if (!in.token) {
    log.error("[publish] not signed in \u2014 sign in first, then Publish.");
    return send_failed(billing, std::nullopt,
                       "You're not signed in \u2014 sign in from the account menu, then press Publish again.");
  }
  if (!in.base) {
    log.error("[publish] request failed: {}", in.base.error());
    return send_failed(billing, in.base.error(),
                       "We couldn't reach the launch service \u2014 check your internet connection, then press "
                       "Publish again.");
  }
  if (auto dir = core::resolve_data_dir()) (void)common::atomic_write_file(dir->root / kPublishCopyFile, text);
  status.set_again = package.set_again;
  if (!status.set_again.empty()) log.info("[publish] {}", set_again_text(status.set_again));
  WatchLimits limits;
  limits.poll_interval = in.poll;
  common::spawn_worker("gui-launch", [tx = billing.tx, base = *in.base, text = std::move(text), token = *in.token, log,
                                      limits](std::stop_token stop) {
    watch_provision(tx, base, text, token, log, limits, std::move(stop));
  });
}

void process_publish_requests_system(ecs::World& world) {
  auto* request = world.get_resource<common::PublishRequest>();
  auto* billing = world.get_resource<Billing>();
  auto* status = world.get_resource<PublishStatus>();
  if (request == nullptr || billing == nullptr || status == nullptr || !request->pending) return;
  request->pending = false;
  const auto* pacing = world.get_resource<WatchPacing>();
  PublishInputs in{build_publish_package(world), billing_access_token(world.get_resource<Auth>()), auth_base_url(),
                   pacing != nullptr ? pacing->provision_poll : WatchPacing{}.provision_poll};
  process_publish_request(in, *billing, *status, billing_log(world));
}

}  // namespace vumo::gui::account
