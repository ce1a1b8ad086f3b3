#include <gtest/gtest.h>

#include <vector>

#include "vumo/gui/common/board_entries.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/common/connection_records.hpp"

namespace vumo::gui::common {
namespace {

TEST(GuiModelEntries, CatalogueEntryTable) {
  struct Case {
    const char* json;
    std::optional<ModelOption> want;
  };
  const Case cases[] = {
      {R"({"id":"m1"})", ModelOption{"m1", "m1"}},
      {R"({"id":"m1","label":"Model One","default":true})", ModelOption{"m1", "Model One \u00b7 default"}},
      {R"({"id":"m1","default":true})", ModelOption{"m1", "m1 \u00b7 default"}},
      {R"({"id":"m1","label":7})", ModelOption{"m1", "m1"}},
      {R"({"id":"m1","default":"true"})", ModelOption{"m1", "m1"}},
      {R"({"id":"m1","default":false})", ModelOption{"m1", "m1"}},
      {R"({"id":3,"label":"x"})", std::nullopt},
      {R"({"label":"x"})", std::nullopt},
      {R"("m1")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(model_option_from_json(nlohmann::json::parse(c.json)), c.want) << c.json;
}

TEST(GuiModelEntries, WireColoursByKind) {
  EXPECT_EQ(wire_colour(0), (Rgba8{184, 115, 51, 255}));
  EXPECT_EQ(wire_colour(1), (Rgba8{0, 229, 143, 255}));
  EXPECT_EQ(wire_colour(2), (Rgba8{74, 158, 255, 255}));
  EXPECT_EQ(wire_colour(7), wire_colour(2));  // kinds past 2 take kind 2's
}

TEST(GuiModelEntries, MicrophoneStatusNames) {
  EXPECT_EQ(mic_permission_text(MicPermission::NotDetermined), "NotDetermined");
  EXPECT_EQ(mic_permission_text(MicPermission::Restricted), "Restricted");
  EXPECT_EQ(mic_permission_text(MicPermission::Denied), "Denied");
  EXPECT_EQ(mic_permission_text(MicPermission::Authorized), "Authorized");
}

TEST(GuiConnectRecords, RequestsAndDials) {
  ConnectRequest req;
  EXPECT_TRUE(req.offer(RemoteTarget{"r", "https://box", false}));
  EXPECT_FALSE(req.offer(LocalTarget{"local", {}, "127.0.0.1:1", {}, false}));  // the reconnect never replaces
  EXPECT_EQ(target_name(*req.target), "r");
  req.replace(LocalTarget{"local", {}, "127.0.0.1:1", {}, true});  // the swarm menu does
  EXPECT_TRUE(target_attach_only(*req.target));
  auto taken = req.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(target_name(*taken), "local");
  EXPECT_FALSE(req.target);

  ReconnectState st;
  st.escalations = 3;
  st.gave_up = true;
  st.deadline = std::chrono::seconds(4);
  st.on_dial(ecs::Entity{7, 1});
  EXPECT_EQ(st.attempts, 1u);
  EXPECT_EQ(st.escalations, 3u);
  EXPECT_FALSE(st.gave_up);
  EXPECT_FALSE(st.connected);
  EXPECT_FALSE(st.deadline);
  EXPECT_EQ(st.client->index, 7u);
}

}  // namespace
}  // namespace vumo::gui::common

#include "scoped_env.hpp"

namespace vumo::gui::common {
namespace {

TEST(GuiConnectRecords, LoginGateTable) {
  const char* names[] = {"VUMO_CONNECT_URL", "VUMO_ENGINE_BIND", "VUMO_SESSION_TOKEN", "VUMO_SKIP_LOGIN"};
  struct Case {
    std::vector<std::pair<int, std::string>> set;  // index into names, value
    bool waiting;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{{0, ""}, {1, ""}, {2, ""}, {3, ""}}, true},
      {{{3, "0"}}, false},
      {{{3, "false"}}, false},
      {{{0, ""}, {1, "127.0.0.1:5000"}}, false},
      {{{2, "sess_x"}}, false},
      {{{3, std::string("\xff")}}, true},  // not valid text: not present
  };
  for (const auto& c : cases) {
    vumo::testing::ScopedEnv env;
    for (const char* n : names) env.unset(n);
    for (const auto& [i, v] : c.set) env.set(names[i], v);
    EXPECT_EQ(login_gate_waiting(), c.waiting);
  }
  ecs::World world;
  EXPECT_EQ(take_protocol_mismatch(world), std::nullopt);  // nothing noted yet
  note_protocol_mismatch(world, "a");
  note_protocol_mismatch(world, "b");
  EXPECT_EQ(take_protocol_mismatch(world), "b");
  EXPECT_EQ(take_protocol_mismatch(world), std::nullopt);
}

}  // namespace
}  // namespace vumo::gui::common
