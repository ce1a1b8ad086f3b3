#include "vumo/runtime/api/api_context.hpp"

#include "vumo/core/engine_listen.hpp"

namespace vumo::runtime::api {

std::string with_store_cause(std::string_view text, const ApiContext& api) {
  if (api.store_unavailable.empty()) return std::string(text);
  return std::string(text) + ": " + api.store_unavailable;
}

std::optional<std::string> store_write_problem(const ApiContext& api) {
  return api.store_health ? api.store_health->write_problem() : std::nullopt;
}

std::string store_refusal_text(std::string_view problem) {
  return "store degraded, writes refused: " + std::string(problem);
}

std::string store_health_text(std::string_view problem) {
  return std::string(core::kHealthDegradedPrefix) + "store writes refused: " + std::string(problem);
}

GrantPair grant_pair(std::string_view a, std::string_view b) {
  if (b < a) std::swap(a, b);
  return {std::string(a), std::string(b)};
}

bool grants_allow(const GrantsMap& grants, std::string_view a, std::string_view b, principals::Scope scope) {
  auto it = grants.find(grant_pair(a, b));
  return it != grants.end() && it->second.allows(scope);
}

bool grants_allow_any(const GrantsMap& grants, std::string_view a, std::string_view b) {
  auto it = grants.find(grant_pair(a, b));
  return it != grants.end() && (it->second.is_all() || !it->second.scopes().empty());
}

const NodeInfo* find_node(const std::vector<NodeInfo>& nodes, std::string_view id_or_name) {
  for (const auto& n : nodes) {
    if (n.id == id_or_name) return &n;
  }
  for (const auto& n : nodes) {
    if (n.name == id_or_name) return &n;
  }
  return nullptr;
}

const NodeInfo* find_node_of_kind(const std::vector<NodeInfo>& nodes, std::string_view kind,
                                  std::string_view id_or_name) {
  for (const auto& n : nodes) {
    if (n.kind == kind && n.id == id_or_name) return &n;
  }
  for (const auto& n : nodes) {
    if (n.kind == kind && n.name == id_or_name) return &n;
  }
  return nullptr;
}

}  // namespace vumo::runtime::api
