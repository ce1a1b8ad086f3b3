#include "vumo/core/es/folded.hpp"

#include <algorithm>

#include "es_json_read.hpp"
#include "es_json_write.hpp"
#include "es_small_helpers.hpp"

namespace vumo::core::es {

namespace {

using Json = nlohmann::json;

template <class T>
Json value_of(const T& v) {
  return es_json::write<Json>(v);
}

}  // namespace

Result<nlohmann::json> folded_to_json_value(const Folded& state) {
  // Every member converts (text that is not UTF-8 is only refused on dumping).
  return value_of(state);
}

Result<Folded> deserialize_folded(const nlohmann::json& value) {
  auto state = es_json::read_value<Folded>(value, es_json::EsPath::State);
  if (!state.ok()) return state;
  keep_tail(state->kinds);
  keep_tail(state->trace);
  return state;
}

EsError snapshot_decode_error(const std::string& reading_error) {
  return EsError::io("snapshot decode: " + reading_error);
}

nlohmann::json loop_state_to_json_value(const LoopState& v) { return value_of(v); }
nlohmann::json belt_state_to_json_value(const BeltState& v) { return value_of(v); }
nlohmann::json belt_entry_to_json_value(const BeltEntry& v) { return value_of(v); }
nlohmann::json lease_info_to_json_value(const LeaseInfo& v) { return value_of(v); }
nlohmann::json lease_state_to_json_value(LeaseState v) { return value_of(v); }
nlohmann::json entry_state_field_to_value(const EntryState& v) { return value_of(v); }
nlohmann::json chest_state_to_json_value(const ChestState& v) { return value_of(v); }
nlohmann::json artifact_state_to_json_value(const ArtifactState& v) { return value_of(v); }
nlohmann::json lab_fold_to_json_value(const LabFold& v) { return value_of(v); }
nlohmann::json agent_fold_to_json_value(const AgentFold& v) { return value_of(v); }
nlohmann::json loader_fold_to_json_value(const LoaderFold& v) { return value_of(v); }
nlohmann::json source_fold_to_json_value(const SourceFold& v) { return value_of(v); }
nlohmann::json invocation_evidence_to_json_value(const InvocationEvidence& v) { return value_of(v); }
nlohmann::json cut_move_to_json_value(const CutMove& v) { return value_of(v); }

void write_cut_move_json(const CutMove& v, std::string& out) {
  out += es_json::write<nlohmann::ordered_json>(v).dump(-1, ' ', false, Json::error_handler_t::replace);
}

BeltState& belt_state_entry(Folded& state, const std::string& belt_id) { return state.belts[belt_id]; }
LoaderFold& loader_fold_entry(Folded& state, const std::string& loader_id) { return state.loaders[loader_id]; }
AgentFold& agent_fold_entry(Folded& state, const std::string& agent_id) { return state.agents[agent_id]; }
ChestState& chest_state_entry(Folded& state, const std::string& chest_id) { return state.chests[chest_id]; }
std::vector<std::string>& table_items_entry(Folded& state, const std::string& table_id) {
  return state.tables[table_id];
}

}  // namespace vumo::core::es
