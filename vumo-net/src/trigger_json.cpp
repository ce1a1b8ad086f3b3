#include "vumo/net/trigger_json.hpp"

namespace vumo::net {

Json trigger_config_to_json_value(const TriggerConfig& config) { return to_json_value(config); }
base::Result<TriggerConfig> trigger_config_from_json_value(const Json& value) {
  return from_json_value<TriggerConfig>(value);
}

Json direction_to_json_value(Direction d) { return to_json_value(d); }
base::Result<Direction> direction_from_json_value(const Json& value) { return from_json_value<Direction>(value); }
Json pipe_dir_to_json_value(PipeDirTag d) { return to_json_value(d); }
base::Result<PipeDirTag> pipe_dir_from_json_value(const Json& value) { return from_json_value<PipeDirTag>(value); }
base::Result<AgentKind> agent_kind_from_json_value(const Json& value) { return from_json_value<AgentKind>(value); }
base::Result<EvalDispositionTag> eval_disposition_tag_from_json_value(const Json& value) {
  return from_json_value<EvalDispositionTag>(value);
}
Json http_method_to_json_value(HttpMethod m) { return to_json_value(m); }
base::Result<HttpMethod> http_method_from_json_value(const Json& value) { return from_json_value<HttpMethod>(value); }

Json eval_stamp_to_json_value(const EvalStamp& stamp) { return core::to_json_value(stamp); }

}  // namespace vumo::net
