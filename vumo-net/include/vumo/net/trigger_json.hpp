#pragma once
// JSON forms of trigger configurations and the small enumerations, as the
// engine records them in its event chain: enumerations as their variant name
// ("Up", "Get"), a TriggerConfig as {"Timer": {...}} with every field.
#include <optional>
#include <string_view>

#include "vumo/base/result.hpp"
#include "vumo/core/workflow_envelope.hpp"
#include "vumo/net/cmd.hpp"
#include "vumo/net/record_json.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::net {

using core::EvalDisposition;
using core::EvalStamp;

Json trigger_config_to_json_value(const TriggerConfig& config);
base::Result<TriggerConfig> trigger_config_from_json_value(const Json& value);

Json direction_to_json_value(Direction d);
base::Result<Direction> direction_from_json_value(const Json& value);
Json pipe_dir_to_json_value(PipeDirTag d);
base::Result<PipeDirTag> pipe_dir_from_json_value(const Json& value);
base::Result<AgentKind> agent_kind_from_json_value(const Json& value);
base::Result<EvalDispositionTag> eval_disposition_tag_from_json_value(const Json& value);
Json http_method_to_json_value(HttpMethod m);
base::Result<HttpMethod> http_method_from_json_value(const Json& value);

// {"disposition": name} plus "scalar" when one is set (null when it is not
// finite); the key is left out when there is no scalar.
Json eval_stamp_to_json_value(const EvalStamp& stamp);

}  // namespace vumo::net
