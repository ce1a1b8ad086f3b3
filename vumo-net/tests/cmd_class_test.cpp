// Every command's role class, written out by name. A class decides what a
// member or guest may do, so a changed class must be a deliberate edit here.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "vumo/net/cmd.hpp"

namespace vumo::net {
namespace {

using C = CmdClass;

const std::map<std::string_view, std::optional<CmdClass>> kExpected = {
    {"MoveNode", C::Create},
    {"PlaceNode", C::Create},
    {"DeleteNode", C::Delete},
    {"PlacePipe", C::Create},
    {"WireNodes", C::Wire},
    {"UnwireNodes", C::Wire},
    {"Prompt", C::Prompt},
    {"StartAgent", C::HostRun},
    {"StopAgent", C::HostRun},
    {"PlaceFromTemplate", C::Create},
    {"PlaceBlueprint", C::Create},
    {"UpdateAgent", C::Edit},
    {"RenameNode", C::Edit},
    {"UpdateTrigger", C::Config},
    {"UpdatePromptTemplate", C::Edit},
    {"UpdateDoc", C::Edit},
    {"UpdatePortal", C::Config},
    {"UpdateTool", C::Config},
    {"RotateNode", C::Create},
    {"FireTrigger", C::HostRun},
    {"Undo", std::nullopt},
    {"Redo", std::nullopt},
    {"PlaceMaterialized", C::Create},
    {"RunScript", C::HostRun},
    {"InvokeScript", C::HostRun},
    {"SetAgentRuntime", C::Config},
    {"SetAgentModel", C::Config},
    {"SetAgentHarness", C::Config},
    {"SetScriptModule", C::Config},
    {"AcquireDraft", C::Edit},
    {"UpdateDraft", C::Edit},
    {"ReleaseDraft", C::Edit},
    {"StampSwarm", C::Create},
    {"LabVerdict", C::Judge},
};

// A default-built command of every alternative, in variant order.
template <size_t... I>
std::vector<Cmd> every_alternative(std::index_sequence<I...>) {
  return {Cmd(std::in_place_index<I>)...};
}

TEST(CmdClass, EveryCommandHasItsListedClass) {
  const auto all = every_alternative(std::make_index_sequence<std::variant_size_v<Cmd>>{});
  std::map<std::string_view, int> seen;
  for (const Cmd& c : all) {
    const std::string_view name = cmd_name(c);
    ++seen[name];
    auto it = kExpected.find(name);
    ASSERT_NE(it, kExpected.end()) << name << " has no class listed here";
    EXPECT_EQ(cmd_class(c), it->second) << name;
  }
  // Every listed command still exists, once.
  EXPECT_EQ(seen.size(), kExpected.size());
  for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
}

}  // namespace
}  // namespace vumo::net
