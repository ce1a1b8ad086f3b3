#include "vumo/net/facts.hpp"

namespace vumo::net {

Json materialize_facts_to_json_value(const MaterializeFacts& facts) { return to_json_value(facts); }
Json api_placement_facts_to_json_value(const ApiPlacementFacts& facts) { return to_json_value(facts); }
Json template_placement_facts_to_json_value(const TemplatePlacementFacts& facts) { return to_json_value(facts); }
Json swarm_stamp_facts_to_json_value(const SwarmStampFacts& facts) { return to_json_value(facts); }

base::Result<MaterializeFacts> deserialize_materialize_facts(const Json& value) {
  return from_json_value<MaterializeFacts>(value);
}
base::Result<ApiPlacementFacts> deserialize_api_placement_facts(const Json& value) {
  return from_json_value<ApiPlacementFacts>(value);
}
base::Result<TemplatePlacementFacts> deserialize_template_placement_facts(const Json& value) {
  return from_json_value<TemplatePlacementFacts>(value);
}
base::Result<SwarmStampFacts> deserialize_swarm_stamp_facts(const Json& value) {
  return from_json_value<SwarmStampFacts>(value);
}
base::Result<std::vector<std::string>> deserialize_id_list(const Json& value) {
  return from_json_value<std::vector<std::string>>(value);
}

}  // namespace vumo::net
