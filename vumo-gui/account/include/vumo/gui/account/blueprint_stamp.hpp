#pragma once
// Arming a blueprint for the canvas. A blueprint's body is outside text
// (the organisation's and the marketplace's above all): it is read with the
// bounded swarm-file reader, and what it would place is summed up for the
// operator before the first stamp lands: its agents and wires, the nodes
// whose document text looks like a pasted secret and the environment
// variables its tools would read.
//
//   auto armed = arm_blueprint_stamp(client, "bp-1");  // library, org, marketplace
//   if (!armed) client.error = armed.error();          // kNotAValidSwarm

#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/gui/account/blueprints.hpp"
#include "vumo/protocol/swarm_file.hpp"

namespace vumo::gui::account {

inline constexpr std::string_view kNotAValidSwarm = "that blueprint body is not a valid swarm";

struct ArmedStampSummary {
  std::string blueprint;                     // the listing's name
  std::vector<std::string> agents;           // "name" of each agent, in file order
  std::vector<std::string> wires;            // "from name → to name"
  std::vector<std::string> secret_suspects;  // agents whose document looks like a pasted secret
  std::vector<std::string> tool_env_vars;    // "name: VARIABLE" for each tool that reads one
  bool operator==(const ArmedStampSummary&) const = default;
};

// A swarm the operator armed for stamping: the canvas places it where they
// click or press Enter, and drops it on Esc.
struct BlueprintStamp {
  protocol::SwarmFile file;
  ArmedStampSummary summary;
};

ArmedStampSummary summarise_stamp(std::string_view blueprint, const protocol::SwarmFile& file);

// The first listing with `id` in the library, then the organisation's, then
// the marketplace's list; none when no list holds it.
const BlueprintListing* find_stamp_listing(const BlueprintClient& c, std::string_view id);

// The listing's body as a stamp; kNotAValidSwarm when there is no such
// listing or its body is not a swarm file with an agent.
base::Result<BlueprintStamp> arm_blueprint_stamp(const BlueprintClient& c, std::string_view id);

// The summary as log lines: what the stamp holds, then a warning per kind
// of find.
std::vector<std::string> armed_stamp_lines(const ArmedStampSummary& s);

}  // namespace vumo::gui::account
