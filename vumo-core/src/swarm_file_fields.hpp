#pragma once
// The field lists of the swarm-file records, shared by the engine's JSON
// reader and writer and the client's three-format codec.
#include "vumo/core/record.hpp"
#include "vumo/core/runtime_nodes.hpp"
#include "vumo/protocol/swarm_file.hpp"

namespace vumo::protocol {

// Record descriptions for the core record layer, found by argument-dependent
// lookup through the record types' namespace.
VUMO_FIELDS_OF(SwarmAgent, r, v("id", r.id, fields::required()); v("name", r.name, fields::required());
               v("gx", r.gx, fields::required()); v("gy", r.gy, fields::required());
               v("width", r.width, fields::required()); v("height", r.height, fields::required());
               v("template_id", r.template_id, fields::optional().null_in_json());
               v("orientation", r.orientation, fields::optional().null_in_json());
               v("webhook_path", r.webhook_path, fields::optional().null_in_json());
               v("graph_query", r.graph_query, fields::optional().alias("portal_aggregate").null_in_json());
               v("portal_endpoint", r.portal_endpoint, fields::optional().null_in_json());
               v("endpoint_auth", r.endpoint_auth, fields::optional().null_in_json());
               v("tool_id", r.tool_id, fields::optional().null_in_json());
               v("tool_env_var", r.tool_env_var, fields::optional().null_in_json());
               v("config", r.config, fields::defaulted());
               v("email_default_to", r.email_default_to, fields::optional().null_in_json());
               v("email_from_name", r.email_from_name, fields::optional().null_in_json());
               v("doc_text", r.doc_text, fields::optional().null_in_json());)

VUMO_FIELDS_OF(SwarmWire, r, v("from", r.from, fields::required()); v("to", r.to, fields::required());
               v("value", r.value, fields::optional().null_in_json());)

// An agent or a wire given as an array may not carry more values than the
// record has fields.
constexpr bool record_array_is_closed(core::RecordTag<SwarmAgent>) { return true; }
constexpr bool record_array_is_closed(core::RecordTag<SwarmWire>) { return true; }

VUMO_FIELDS_OF(SwarmFile, r, v("agents", r.agents, fields::defaulted()); v("wires", r.wires, fields::defaulted());)

}  // namespace vumo::protocol
