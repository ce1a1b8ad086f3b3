#include "vumo/gui/account/blueprint_stamp.hpp"

#include <map>

#include <fmt/format.h>

#include "vumo/core/pasted_secrets.hpp"

namespace vumo::gui::account {

ArmedStampSummary summarise_stamp(std::string_view blueprint, const protocol::SwarmFile& file) {
  ArmedStampSummary out;
  out.blueprint = std::string(blueprint);
  std::map<std::string, std::string> names;
  for (const auto& a : file.agents) {
    const std::string name = a.name.empty() ? a.id : a.name;
    names[a.id] = name;
    out.agents.push_back(name);
    if (a.doc_text && core::contains_pasted_secret(*a.doc_text)) out.secret_suspects.push_back(name);
    if (a.tool_env_var && !a.tool_env_var->empty()) out.tool_env_vars.push_back(name + ": " + *a.tool_env_var);
  }
  auto name_of = [&names](const std::string& id) {
    auto it = names.find(id);
    return it != names.end() ? it->second : id;
  };
  for (const auto& w : file.wires) out.wires.push_back(name_of(w.from) + " \u2192 " + name_of(w.to));
  return out;
}

const BlueprintListing* find_stamp_listing(const BlueprintClient& c, std::string_view id) {
  for (const auto* list : {&c.library, &c.org_blueprints, &c.marketplace}) {
    for (const auto& b : *list) {
      if (b.id == id) return &b;
    }
  }
  return nullptr;
}

base::Result<BlueprintStamp> arm_blueprint_stamp(const BlueprintClient& c, std::string_view id) {
  const BlueprintListing* listing = find_stamp_listing(c, id);
  auto file = listing != nullptr ? parse_blueprint_swarm(listing->body) : std::nullopt;
  if (!file) return base::Err("{}", kNotAValidSwarm);
  ArmedStampSummary summary = summarise_stamp(listing->name, *file);
  return BlueprintStamp{std::move(*file), std::move(summary)};
}

std::vector<std::string> armed_stamp_lines(const ArmedStampSummary& s) {
  std::vector<std::string> out;
  out.push_back(fmt::format("[blueprint] \u201c{}\u201d holds agents: {}; wires: {}", s.blueprint,
                            fmt::join(s.agents, ", "),
                            s.wires.empty() ? "none" : fmt::format("{}", fmt::join(s.wires, ", "))));
  if (!s.secret_suspects.empty()) {
    out.push_back(fmt::format("[blueprint] WARNING: the document of {} looks like it contains a pasted secret value",
                              fmt::join(s.secret_suspects, ", ")));
  }
  if (!s.tool_env_vars.empty()) {
    out.push_back(
        fmt::format("[blueprint] its tools read environment variables: {}", fmt::join(s.tool_env_vars, ", ")));
  }
  return out;
}

}  // namespace vumo::gui::account
