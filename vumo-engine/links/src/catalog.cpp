#include "vumo/engine/links/catalog.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/commands/cmd_board.hpp"
#include "vumo/engine/links/link_server.hpp"

namespace vumo::engine::links {

using board::board_log;

net::TemplateInfo template_info(const core::NodeTemplate& t) {
  net::TemplateInfo info;
  info.id = t.id;
  info.name = t.name;
  info.kind = protocol::protocol_node_kind_from_catalogue(static_cast<uint8_t>(t.kind))
                  .value_or(protocol::ProtocolNodeKind::Agent);
  info.size = t.size;
  info.icon = t.icon;
  info.color = t.color;
  info.hotkey = t.hotkey;
  info.description = t.description;
  return info;
}

net::BlueprintInfo blueprint_info(const core::Blueprint& b) {
  return net::BlueprintInfo{b.id, b.name, b.description, b.width, b.height, b.nodes.size(), b.pipes.size()};
}

net::CatalogMessage catalog_message(const core::TemplateCatalogue& templates,
                                    const core::BlueprintCatalogue& blueprints) {
  net::CatalogMessage m;
  for (const auto& [id, t] : templates) m.templates.push_back(template_info(t));
  for (const auto& [id, b] : blueprints) m.blueprints.push_back(blueprint_info(b));
  // The maps have no order; sorting is what makes the catalog repeatable.
  auto by_id = [](const auto& a, const auto& b) { return a.id < b.id; };
  std::stable_sort(m.templates.begin(), m.templates.end(), by_id);
  std::stable_sort(m.blueprints.begin(), m.blueprints.end(), by_id);
  return m;
}

void load_catalog_from(ecs::World& w, const base::Result<core::DataDir>& dir) {
  commands::BoardCatalog catalog;
  catalog.templates = core::builtin_node_templates();
  if (!dir) {
    board_log(w, LogLevel::kError, fmt::format("[engine] could not init data dir for catalog: {}", dir.error()));
  } else {
    for (auto& [id, t] : core::load_templates(*dir)) catalog.templates.insert_or_assign(id, std::move(t));
    catalog.blueprints = core::load_blueprints(*dir);
  }
  Catalog sent{catalog_message(catalog.templates, catalog.blueprints)};
  board_log(w, LogLevel::kInfo,
            fmt::format("[engine] catalog loaded: {} templates, {} blueprints", sent.message.templates.size(),
                        sent.message.blueprints.size()));
  w.insert_resource(std::move(sent));
  w.insert_resource(std::move(catalog));
}

void load_catalog(ecs::World& w) { load_catalog_from(w, core::resolve_data_dir()); }

void send_catalog_on_connect(ecs::World& w) {
  const auto* catalog = w.get_resource<Catalog>();
  auto* links = w.get_resource<ClientLinks>();
  if (!catalog || !links || !w.get_resource<LinkServerRes>()) return;
  std::vector<ecs::Entity> fresh;
  for (auto [e, s] : w.view<const ServerLink>().with<ClientConnected>().without<CatalogSent>()) fresh.push_back(e);
  for (ecs::Entity e : fresh) {
    commands::send_to_all(*links, catalog->message);
    w.insert(e, CatalogSent{});
    board_log(w, LogLevel::kInfo,
              fmt::format("[engine] sent catalog to new client link {} ({} templates, {} blueprints)", e,
                          catalog->message.templates.size(), catalog->message.blueprints.size()));
  }
}

void broadcast_chain_warnings(ecs::World& w) {
  auto* pending = w.get_resource<board::PendingChainWarnings>();
  auto* links = w.get_resource<ClientLinks>();
  if (!pending || pending->texts.empty() || !links || !w.get_resource<LinkServerRes>()) return;
  bool connected = false;
  for (auto [e, s] : w.view<const ServerLink>().with<ClientConnected>()) {
    (void)e;
    (void)s;
    connected = true;
  }
  if (!connected) return;
  std::vector<std::string> texts = std::move(pending->texts);
  pending->texts.clear();
  // Only the network's links: an in-process stand-in is not an operator.
  for (auto& link : links->links) {
    bool networked = false;
    for (auto [e, s] : w.view<const ServerLink>().with<ClientConnected>()) networked = networked || s.peer == link.peer;
    if (networked) link.outbox.insert(link.outbox.end(), texts.begin(), texts.end());
  }
}

}  // namespace vumo::engine::links
