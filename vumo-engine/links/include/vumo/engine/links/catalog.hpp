#pragma once
// The construction catalog: the built-in templates and the data directory's
// templates and blueprints, built once at start-up and sent to every client
// as it connects; and the chain replay's warnings, told to the first clients.
#include <optional>

#include "vumo/core/blueprints.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/core/templates.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/net/messages.hpp"

namespace vumo::engine::links {

// World resource: what clients are sent. The full records live beside it in
// the commands' BoardCatalog, which placement reads.
struct Catalog {
  net::CatalogMessage message;
};
// On a client link once the catalog went out for it.
struct CatalogSent {};

// Both lists sorted by id, byte by byte; Script and Endpoint kinds swap
// numbers on the wire.
net::TemplateInfo template_info(const core::NodeTemplate& t);
net::BlueprintInfo blueprint_info(const core::Blueprint& b);
net::CatalogMessage catalog_message(const core::TemplateCatalogue& templates,
                                    const core::BlueprintCatalogue& blueprints);

// Built-ins, then the folder's templates over them (same id replaces), then
// the blueprints; inserts Catalog and BoardCatalog and logs
// "[engine] catalog loaded: N templates, M blueprints". Without a data
// directory, the built-ins alone.
void load_catalog_from(ecs::World& w, const base::Result<core::DataDir>& dir);
void load_catalog(ecs::World& w);

// Sends the catalog to all clients once per newly connected link, then marks it.
void send_catalog_on_connect(ecs::World& w);

// Once any client is connected: every pending replay warning as a LogLine to
// all connected clients, in order; later clients get none.
void broadcast_chain_warnings(ecs::World& w);

}  // namespace vumo::engine::links
