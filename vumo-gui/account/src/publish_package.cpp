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
#include "vumo/protocol/duration.hpp"

namespace vumo::gui::account {
namespace {

namespace pc = protocol;
namespace ev = billing_event;

std::optional<std::string> nonempty(const std::optional<std::string>& v) {
  if (!v || v->empty()) return std::nullopt;
  return v;
}
std::optional<std::string> nonempty(const std::string& v) {
  if (v.empty()) return std::nullopt;
  return v;
}

core::AgentNode agent_of(const PublishNode& n) {
  core::AgentNode a;
  a.id = n.id;
  a.name = n.name;
  a.gx = n.gx;
  a.gy = n.gy;
  a.width = n.width;
  a.height = n.height;
  a.system_prompt = n.system_prompt;
  a.projects = n.projects;
  if (auto t = files::template_id_for_kind(n.kind)) a.template_id = std::string(*t);
  a.doc_text = nonempty(n.doc_text);
  a.graph_query = nonempty(n.portal_aggregate);
  if (n.tool) {
    a.tool_id = nonempty(n.tool->tool_id);
    a.tool_env_var = nonempty(n.tool->env_var);
    a.capability = nonempty(n.tool->capability);
  }
  if (const auto* hook = n.trigger ? std::get_if<pc::trigger::Webhook>(&*n.trigger) : nullptr) {
    a.webhook_path = nonempty(hook->path);
  }
  return a;
}

// The node's trigger as its loader entry; masked values stay behind and are named.
void add_loader(const PublishNode& n, PublishPackage& out) {
  if (!n.trigger) return;
  if (const auto* t = std::get_if<pc::trigger::Timer>(&*n.trigger)) {
    out.snapshot.loaders.push_back(core::LoaderSnapshot{n.id, t->interval_ms, t->payload, n.orientation, n.enabled,
                                                        pc::format_duration_ms(t->interval_ms)});
  } else if (const auto* f = std::get_if<pc::trigger::HttpFetch>(&*n.trigger)) {
    core::HttpHeaders headers;
    for (const auto& [name, value] : f->headers) {
      if (value == kMaskedValue) out.set_again.push_back(fmt::format("header {} of {}", name, n.name));
      else headers.emplace_back(name, value);
    }
    out.snapshot.http_fetch_loaders.push_back(core::HttpFetchSnapshot{n.id, f->method, f->url, std::move(headers),
                                                                      f->body, f->interval_ms, n.orientation,
                                                                      n.enabled});
  } else if (const auto* w = std::get_if<pc::trigger::Webhook>(&*n.trigger)) {
    // No webhook secret leaves the machine; the one the engine keeps is
    // shown to a client only masked.
    if (w->secret) out.set_again.push_back("webhook secret of " + n.name);
    out.snapshot.webhook_loaders.push_back(
        core::WebhookSnapshot{n.id, w->path, std::nullopt, w->methods, n.orientation, n.enabled});
  }
}

void send_failed(Billing& billing, std::optional<std::string> error, std::string status) {
  (void)billing.tx.send(ev::LaunchFailed{std::move(error), std::move(status)});
}

}  // namespace

std::vector<PublishNode> read_publish_nodes(ecs::World& world) {
  std::vector<PublishNode> out;
  for (auto [e, id, name, pos, size] :
       world.view<const pc::NodeId, const pc::NodeName, const pc::GridPos, const pc::GridSize>()) {
    PublishNode n;
    n.id = id.value;
    n.name = name.value;
    n.gx = pos.x;
    n.gy = pos.y;
    n.width = size.width;
    n.height = size.height;
    if (const auto* k = world.get<pc::NodeKindTag>(e)) n.kind = k->value;
    if (const auto* c = world.get<pc::SystemPrompt>(e)) n.system_prompt = c->value;
    if (const auto* c = world.get<pc::Projects>(e)) n.projects = c->value;
    if (const auto* c = world.get<pc::DocText>(e)) n.doc_text = c->value;
    if (const auto* c = world.get<pc::PromptTemplate>(e)) n.prompt_template = c->value;
    if (const auto* c = world.get<pc::PortalAggregate>(e)) n.portal_aggregate = c->value;
    if (const auto* c = world.get<pc::ToolConfig>(e)) n.tool = *c;
    if (const auto* c = world.get<pc::TriggerConfig>(e)) n.trigger = *c;
    if (const auto* c = world.get<pc::TriggerEnabled>(e)) n.enabled = c->value;
    if (const auto* c = world.get<pc::Orientation>(e)) n.orientation = c->value;
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<files::CanvasWireRow> read_publish_wires(ecs::World& world) {
  std::vector<files::CanvasWireRow> out;
  for (auto [e, link] : world.view<const pc::WireLink>()) out.push_back({link.from_id, link.to_id});
  return out;
}

PublishPackage build_publish_package(std::span<const PublishNode> nodes, std::span<const files::CanvasWireRow> wires) {
  PublishPackage out;  // the empty board, as "agents = []" reads
  for (const PublishNode& n : nodes) {
    out.snapshot.agents.push_back(agent_of(n));
    add_loader(n, out);
    if (n.prompt_template && !n.prompt_template->empty()) {
      out.snapshot.prompt_loaders.push_back(core::PromptLoaderSnapshot{n.id, *n.prompt_template, n.orientation});
    }
  }
  for (const auto& w : wires) out.snapshot.wires.push_back(core::WireSnapshot{w.from_id, w.to_id, std::nullopt, std::nullopt});
  return out;
}

PublishFile render_publish_file(const core::GridSnapshot& snapshot) {
  auto text = core::publishable_board_text(snapshot);
  if (text) return std::move(*text);
  const auto& error = text.error();
  if (error.kind == core::SwarmExportError::Kind::PastedSecrets) return PublishRefused{core::pasted_secret_message(error)};
  return PublishFailed{error.message};
}

std::string set_again_text(std::span<const std::string> items) {
  if (items.empty()) return {};
  return fmt::format("set again on the box: {}", fmt::join(items, ", "));
}

void process_publish_request(const PublishInputs& in, Billing& billing, PublishStatus& status, const base::Log& log) {
  PublishPackage package = build_publish_package(in.nodes, in.wires);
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
    log.error("[publish] board too large for the boot path: {} B > {} B \u2014 refused at submit", size, kBootPathLimit);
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
  status.set_again = std::move(package.set_again);
  if (!status.set_again.empty()) log.info("[publish] {}", set_again_text(status.set_again));
  WatchLimits limits;
  limits.poll_interval = in.poll;
  common::spawn_worker("gui-launch", [tx = billing.tx, base = *in.base, text = std::move(text),
                                      token = *in.token, log, limits](std::stop_token stop) {
    watch_provision(tx, base, text, token, log, limits, std::move(stop));
  });
}

void process_publish_requests_system(ecs::World& world) {
  auto* request = world.get_resource<common::PublishRequest>();
  auto* billing = world.get_resource<Billing>();
  auto* status = world.get_resource<PublishStatus>();
  if (request == nullptr || billing == nullptr || status == nullptr || !request->pending) return;
  request->pending = false;
  const auto nodes = read_publish_nodes(world);
  const auto wires = read_publish_wires(world);
  const auto* pacing = world.get_resource<WatchPacing>();
  PublishInputs in{nodes, wires, billing_access_token(world.get_resource<Auth>()), auth_base_url(),
                   pacing != nullptr ? pacing->provision_poll : WatchPacing{}.provision_poll};
  process_publish_request(in, *billing, *status, billing_log(world));
}

}  // namespace vumo::gui::account
