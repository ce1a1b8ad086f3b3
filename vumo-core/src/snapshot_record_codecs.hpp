#pragma once
// Field codecs for the board's node and runtime records, shared by the
// snapshot document and the trash records that carry copies of them.

#include "vumo/core/node_records.hpp"
#include "vumo/core/runtime_nodes.hpp"
#include "vumo/core/snapshot_codecs.hpp"
#include "vumo/core/wire_records.hpp"

namespace vumo::core::snapshot_codecs {

using AgentCodec = FnRecordCodec<AgentNode, read_agent_node_toml, write_agent_node_toml>;
using PipeCodec = FnRecordCodec<PipeNode, read_pipe_node_toml, write_pipe_node_toml>;
using LoaderCodec = FnRecordCodec<LoaderSnapshot, read_loader_snapshot_toml, write_loader_snapshot_toml>;
using PromptLoaderCodec =
    FnRecordCodec<PromptLoaderSnapshot, read_prompt_loader_snapshot_toml, write_prompt_loader_snapshot_toml>;
using HttpCodec = FnRecordCodec<HttpFetchSnapshot, read_http_fetch_snapshot_toml, write_http_fetch_snapshot_toml>;
using WebhookCodec = FnRecordCodec<WebhookSnapshot, read_webhook_snapshot_toml, write_webhook_snapshot_toml>;
using WireCodec = FnRecordCodec<WireSnapshot, deserialize_wire_snapshot_value_toml, write_wire_snapshot_toml>;

}  // namespace vumo::core::snapshot_codecs
