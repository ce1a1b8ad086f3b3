// The vault panel's decisions (the .env parser, the scope, the replies it
// applies) with workers captured, and its workers against a stand-in engine
// on loopback: what a secret request refuses, how long it may hang and what
// of an engine's answer reaches the status line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "side_panel_fixture.hpp"
#include "support/stub_http_server.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/core/types.hpp"
#include "vumo/gui/panels/inspectors_vault.hpp"
#include "vumo/gui/panels/side_panel.hpp"
#include "vumo/gui/panels/vault_panel.hpp"
#include "wait_until.hpp"

namespace vumo::gui::panels {
namespace {

using namespace std::chrono_literals;
using testing::StubHttpServer;
using testing::StubReply;
namespace vr = connection::vault_reply;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A panel whose workers are only counted, never run.
struct Captured {
  VaultPanel panel;
  std::vector<std::string> started;
  Captured() {
    panel.spawn = [this](std::string name, std::function<void(std::stop_token)>) { started.push_back(name); };
    panel.target = connection::OperatorApiTarget{"http://127.0.0.1:9", "engine-key"};
  }
};

TEST(GuiVault, ImportEnvTextTable) {
  struct Case {
    std::string text;
    Pairs pairs;
    size_t skipped;
  } cases[] = {
      {"", {}, 0},
      {"\n\n  \n# a comment\n   # indented comment\n", {}, 0},
      {"export A=1", {{"A", "1"}}, 0},
      {"export    GH_TOKEN=x", {{"GH_TOKEN", "x"}}, 0},
      {"export\nexport ", {}, 2},
      {"A=\"x y\"", {{"A", "x y"}}, 0},
      {"A='x'", {{"A", "x"}}, 0},
      {"A=' spaced  '", {{"A", " spaced  "}}, 0},
      {"A=\"unterminated", {{"A", "\"unterminated"}}, 0},
      {"A=\"", {{"A", "\""}}, 0},
      {"A==b", {{"A", "=b"}}, 0},
      {"A=x # kept", {{"A", "x # kept"}}, 0},
      {"A=", {{"A", ""}}, 0},
      {"lower-case.key=v", {{"lower-case.key", "v"}}, 0},
      {"my key=v", {{"my_key", "v"}}, 0},
      {"$$$=v\n_=w\n=x\nno equals", {}, 4},
      {"A=1\nB=2\nA=3", {{"A", "1"}, {"B", "2"}, {"A", "3"}}, 0},
      {"A=1\r\nB= two \r\n# c\r\n", {{"A", "1"}, {"B", "two"}}, 0},
      {"A=1\nB=2", {{"A", "1"}, {"B", "2"}}, 0},
  };
  for (const auto& c : cases) {
    const EnvPairs got = parse_env_text(c.text);
    EXPECT_EQ(got.pairs, c.pairs) << c.text;
    EXPECT_EQ(got.skipped, c.skipped) << c.text;
  }
  // Line feeds alone and carriage returns with them read the same.
  EXPECT_EQ(parse_env_text("A=1\nB='2'\n").pairs, parse_env_text("A=1\r\nB='2'\r\n").pairs);
}

TEST(GuiVault, ScopeNamesTheVaultTheEngineKeeps) {
  // The engine keys a vault by the capital snake case form of the name it
  // is sent; the panel's scope must land on the same vault as the node's
  // own name would.
  const std::string names[] = {"Prod Keys", "my vault", "My-Vault", "my__vault", "  padded  ", "9lives",      "a.b:c-d",
                               "ünïcødé",   "$$$",      "",         "_",         "tab\there",  "MIXED case 2"};
  for (const auto& name : names)
    EXPECT_EQ(core::to_capital_snake_case(vault_scope(name)), core::to_capital_snake_case(name)) << name;
  struct Case {
    std::string_view in, out;
  } forms[] = {
      {"my vault", "MY_VAULT"}, {"gh-token 2", "GH_TOKEN_2"}, {"9lives", "_9LIVES"}, {"a__b", "A_B"}, {"", "_"}};
  for (const auto& f : forms) EXPECT_EQ(core::to_capital_snake_case(f.in), f.out) << f.in;
  EXPECT_EQ(vault_scope("Prod Keys"), "Prod_Keys");
}

TEST(GuiVault, TheNameFieldIsCapitalSnakeCaseAsItIsTyped) {
  std::string typed, field;
  for (const char c : std::string("my vault")) {
    field.push_back(c);
    field = capital_snake_as_typed(field);
  }
  EXPECT_EQ(field, "MY_VAULT");
  EXPECT_EQ(capital_snake_as_typed("gh-"), "GH_");
  EXPECT_EQ(capital_snake_as_typed("A__"), "A_");
}

TEST(GuiVault, AStaleScopeResultChangesNothing) {
  Captured c;
  c.panel.scope = "Current";
  c.panel.entries = {{"KEEP", "op", 1}};
  c.panel.status = "3 secret(s)";
  c.panel.loading = true;
  c.panel.busy = true;
  c.panel.name_input = "name";
  c.panel.import_text = "A=1";
  const VaultReply stale[] = {vr::SecretsListed{"Old", {{"X", "", 0}}}, vr::Uploaded{"Old", "X"},
                              vr::ImportDone{"Old", {}, 2}, vr::Failed{"Old", "boom"}};
  for (const auto& reply : stale) c.panel.tx.send(reply);
  poll_vault_results(c.panel);
  EXPECT_EQ(c.panel.entries, (std::vector<SecretEntry>{{"KEEP", "op", 1}}));
  EXPECT_EQ(c.panel.status, "3 secret(s)");
  EXPECT_TRUE(c.panel.loading);
  EXPECT_TRUE(c.panel.busy);
  EXPECT_EQ(c.panel.name_input, "name");
  EXPECT_EQ(c.panel.import_text, "A=1");
  EXPECT_TRUE(c.started.empty()) << "a stale reply reloads nothing";
}

TEST(GuiVault, RepliesForTheShownVault) {
  struct Case {
    VaultReply reply;
    std::string status;
    bool reloads;
    bool import_kept;
  } cases[] = {
      {vr::SecretsListed{"V", {{"A", "", 0}, {"B", "me", 2}}}, "2 secret(s)", false, true},
      {vr::Uploaded{"V", "api_token"}, "\u2713 set api_token", true, true},
      {vr::ImportDone{"V", {}, 3}, "\u2713 imported 3 secret(s)", true, false},
      {vr::ImportDone{"V", {"B: 403 no", "C: 500"}, 1}, "imported 1, 2 failed: B: 403 no", true, true},
      {vr::Failed{"V", "503 down"}, "error: 503 down", false, true},
  };
  for (auto& c : cases) {
    Captured cap;
    cap.panel.scope = "V";
    cap.panel.busy = cap.panel.loading = true;
    cap.panel.import_text = "A=1";
    cap.panel.name_input = "api_token";
    apply_vault_result(cap.panel, c.reply);
    EXPECT_EQ(cap.panel.status, c.status);
    EXPECT_EQ(cap.started.size(), c.reloads ? 1u : 0u) << c.status;
    EXPECT_EQ(cap.panel.import_text.empty(), !c.import_kept) << c.status;
    if (c.reloads) {
      // The reload's listing keeps the outcome on the status line.
      apply_vault_result(cap.panel, vr::SecretsListed{"V", {{"A", "", 0}}});
      EXPECT_EQ(cap.panel.status, c.status);
      apply_vault_result(cap.panel, vr::SecretsListed{"V", {{"A", "", 0}}});
      EXPECT_EQ(cap.panel.status, "1 secret(s)");
    }
  }
}

TEST(GuiVault, ActionsCheckTheirInputsAndTheTarget) {
  Captured c;
  ensure_vault_scope(c.panel, "Prod Keys");
  EXPECT_EQ(c.panel.scope, "Prod_Keys");
  EXPECT_EQ(c.panel.status, "loading\u2026");
  ensure_vault_scope(c.panel, "Prod Keys");
  EXPECT_EQ(c.started.size(), 1u) << "showing the same vault again sends nothing";
  c.panel.busy = true;
  c.panel.value_input = "typed";
  ensure_vault_scope(c.panel, "Other");
  EXPECT_FALSE(c.panel.busy) << "another vault's late reply cannot clear it";
  EXPECT_TRUE(c.panel.value_input.empty());
  ensure_vault_scope(c.panel, "Prod Keys");
  c.started.clear();

  for (const auto& [name, value] : Pairs{{"  ", "v"}, {"n", ""}}) {
    c.panel.name_input = name;
    c.panel.value_input = value;
    set_secret(c.panel);
    EXPECT_EQ(c.panel.status, "name and value required");
  }
  c.panel.name_input = "api token";
  c.panel.value_input = "   ";
  set_secret(c.panel);
  EXPECT_EQ(c.panel.status, "setting api_token\u2026");
  EXPECT_TRUE(c.panel.busy);
  EXPECT_TRUE(c.panel.value_input.empty()) << "the worker holds the value now";
  EXPECT_EQ(c.panel.name_input, "api token");

  import_env_text(c.panel, "# only\n\n");
  EXPECT_EQ(c.panel.status, "nothing to import (0 line(s) had no KEY=value)");
  import_env_text(c.panel, "A=1\nbad\nB=2\n");
  EXPECT_EQ(c.panel.status, "importing 2 secret(s) (1 line(s) skipped)\u2026");
  import_env_text(c.panel, "A=1");
  EXPECT_EQ(c.panel.status, "importing 1 secret(s)\u2026");
  EXPECT_EQ(c.started.size(), 3u);

  // Without a target every action says why and keeps what was typed.
  c.panel.target = std::string("no engine API key");
  c.panel.name_input = "n";
  c.panel.value_input = "v";
  set_secret(c.panel);
  EXPECT_EQ(c.panel.status, "no engine API key");
  EXPECT_EQ(c.panel.value_input, "v");
  import_env_text(c.panel, "A=1");
  EXPECT_EQ(c.panel.status, "no engine API key");
  refresh_secret_list(c.panel);
  EXPECT_EQ(c.started.size(), 3u);
}

TEST(GuiVault, TheControlPlaneTokenIsNeverTheVaultsBearer) {
  Captured c;
  connection::OperatorApi api{"standalone @ x", connection::OperatorApiTarget{"https://box", "cp-token"}};
  set_vault_target(c.panel, api, std::string("cp-token"));
  ASSERT_TRUE(std::holds_alternative<std::string>(c.panel.target));
  refresh_secret_list(c.panel);
  EXPECT_TRUE(c.started.empty());
  set_vault_target(c.panel, api, std::string("other"));
  EXPECT_EQ(c.panel.target, (VaultTarget{connection::OperatorApiTarget{"https://box", "cp-token"}}));
  EXPECT_EQ(c.panel.target_label, "standalone @ x");
}

TEST(GuiVault, DroppedFilesAreReadWithACap) {
  const auto dir = std::filesystem::temp_directory_path() / ("gui-vault-drop-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  struct Case {
    terminals::DroppedFile file;
    std::optional<std::string> text;
    std::string status;
  } cases[] = {
      {{"", write("ok.env", "A=1\n"), std::nullopt}, "A=1\n", ""},
      {{"", write("big.env", std::string(kMaxDroppedEnvBytes + 1, 'x')), std::nullopt},
       std::nullopt,
       "dropped file is too large for a .env import (over 1 MiB)"},
      {{"", write("edge.env", std::string(kMaxDroppedEnvBytes, 'x')), std::nullopt},
       std::string(kMaxDroppedEnvBytes, 'x'),
       ""},
      {{"", write("bin.env", "A=\xff\xfe"), std::nullopt}, std::nullopt, "dropped file is not readable UTF-8 text"},
      {{"", (dir / "missing").string(), std::nullopt}, std::nullopt, "dropped file is not readable UTF-8 text"},
      {{"", dir.string(), std::nullopt}, std::nullopt, "dropped file is not readable UTF-8 text"},
      {{"x.env", std::nullopt, std::string("B=2")}, "B=2", ""},
  };
  for (const auto& c : cases) {
    const DroppedEnvText got = read_dropped_env_file("V", c.file);
    EXPECT_EQ(got.text, c.text) << c.file.path.value_or("bytes");
    EXPECT_EQ(got.status, c.status) << c.file.path.value_or("bytes");
  }
  std::filesystem::remove_all(dir);
}

// ---- against a stand-in engine ----

struct Live {
  StubHttpServer server;
  VaultPanel panel;
  Live() {
    server.start();
    panel.target = connection::OperatorApiTarget{server.url(), "engine-key"};
    panel.scope = "ops";
  }
  // Applies replies until `done` holds or `bound` passes.
  bool poll_until(const std::function<bool()>& done, std::chrono::seconds bound) {
    return vumo::testing::wait_until(
        [&] {
          poll_vault_results(panel);
          return done();
        },
        bound, 20ms);
  }
};

TEST(GuiVault, ASecretGoesOverPlainHttpOnlyToLoopback) {
  StubHttpServer server;
  server.start();
  const auto started = std::chrono::steady_clock::now();
  for (const std::string base : {"http://192.0.2.10:9", "http://engine.example:80", "http://[2001:db8::1]:9"}) {
    const auto error = connection::upload_engine_secret(base, "k", "ops", "A", "s3cr3t");
    ASSERT_TRUE(error.has_value()) << base;
    EXPECT_TRUE(error->starts_with("refusing to send a secret over plain http to ")) << *error;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "refused before any connection";
  EXPECT_EQ(connection::upload_engine_secret("http://192.0.2.10:9", "k", "ops", "A", "v"),
            "refusing to send a secret over plain http to 192.0.2.10");
  server.on("PUT", "/api/v1/secret/ops/A", StubReply{200, "{}"});
  EXPECT_EQ(connection::upload_engine_secret(server.url(), "k", "ops", "A", "v"), std::nullopt);
  EXPECT_EQ(server.count("PUT", "/api/v1/secret/ops/A"), 1u);
}

TEST(GuiVault, AnEchoedValueNeverReachesTheStatus) {
  Live live;
  const std::string value = "tok-3f9a-SECRET";
  live.server.on_call("PUT", "/api/v1/secret/ops/API_TOKEN", [](const testing::StubSeen& seen) {
    return StubReply{400, "rejected value " + seen.body + " (again: " + seen.body + ")" + std::string(600, '.')};
  });
  live.panel.name_input = "API_TOKEN";
  live.panel.value_input = value;
  set_secret(live.panel);
  ASSERT_TRUE(live.poll_until([&] { return !live.panel.busy; }, 20s));
  EXPECT_TRUE(live.panel.status.starts_with("error: 400 rejected value *** (again: ***)")) << live.panel.status;
  EXPECT_EQ(live.panel.status.find(value), std::string::npos);
  EXPECT_LE(live.panel.status.size(), std::string("error: 400 ").size() + connection::kSecretErrorBodyCap + 3);
  EXPECT_TRUE(live.panel.value_input.empty()) << "the value is typed again after a failure";
  const auto seen = live.server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, value);
  EXPECT_EQ(seen[0].headers.at("Authorization"), "Bearer engine-key");
  EXPECT_EQ(seen[0].headers.at("Content-Type"), "application/octet-stream");
}

TEST(GuiVault, AnImportTriesEveryPairAndReportsTheFirstFailure) {
  Live live;
  live.server.on("PUT", "/api/v1/secret/ops/A", StubReply{200, "{}"});
  live.server.on("PUT", "/api/v1/secret/ops/B", StubReply{403, R"({"error":"denied"})"});
  live.server.on("PUT", "/api/v1/secret/ops/C", StubReply{200, "{}"});
  live.server.on("GET", "/api/v1/secret/ops",
                 StubReply{200, R"({"secrets":[{"name":"A"},{"name":"C"}],"vault":"OPS"})"});
  live.panel.import_text = "A=1\nB=2\nC=\n";
  import_env_text(live.panel, live.panel.import_text);
  ASSERT_TRUE(live.poll_until([&] { return live.panel.entries.size() == 2; }, 20s)) << live.panel.status;
  EXPECT_EQ(live.panel.status, R"(imported 2, 1 failed: B: 403 {"error":"denied"})");
  EXPECT_EQ(live.panel.import_text, "A=1\nB=2\nC=\n") << "kept for a corrected import";
  std::vector<std::string> order;
  for (const auto& s : live.server.seen())
    if (s.method == "PUT") order.push_back(s.path + "=" + s.body);
  EXPECT_EQ(order,
            (std::vector<std::string>{"/api/v1/secret/ops/A=1", "/api/v1/secret/ops/B=2", "/api/v1/secret/ops/C="}));
}

TEST(GuiVault, AHungEngineEndsInATimeOutAndClearsBusy) {
  Live live;
  live.server.on("PUT", "/api/v1/secret/ops/SLOW", StubReply{200, "{}", 45s});
  live.panel.name_input = "SLOW";
  live.panel.value_input = "v";
  const auto started = std::chrono::steady_clock::now();
  set_secret(live.panel);
  ASSERT_TRUE(live.panel.busy);
  ASSERT_TRUE(live.poll_until([&] { return !live.panel.busy; }, 40s)) << "busy stayed set";
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 29s);
  EXPECT_LT(took, 36s);
  EXPECT_TRUE(live.panel.status.starts_with("error: ")) << live.panel.status;
  EXPECT_NE(live.panel.status.find("timed out"), std::string::npos) << live.panel.status;
}

}  // namespace
}  // namespace vumo::gui::panels

namespace vumo::gui::panels {
namespace {

TEST(GuiVault, TheInspectorListsOnceAndSetsWhatIsTyped) {
  ui::HeadlessFrame frame{1280, 800};
  Captured c;
  TestBoard b;
  b.add("v1", "Prod Keys", NodeKind::Vault);
  b.add("a1", "alpha", NodeKind::Agent, {3, 0});
  b.wire("a1", "v1", protocol::WireKind::DataAccess);
  const BoardView board(b.world);
  std::set<std::string> selection{"v1"};
  NodeEdit edit;
  PromptDrafts drafts{};
  Clock::time_point now = Clock::time_point{} + 50s;
  const NodeLookup lookup = b.lookup();
  const auto run = [&](float x, float y, bool down) {
    now += 16ms;
    SidePanelInput in{selection, std::nullopt, lookup, board, true, now, {}, nullptr, &c.panel};
    ui::InputFrame input;
    input.mouse_x = x;
    input.mouse_y = y;
    input.mouse_down[0] = down;
    return frame.run(input, [&] { return side_panel_frame(edit, drafts, in); });
  };
  for (int i = 0; i < 3; ++i) {
    const auto out = run(-1, -1, false);
    EXPECT_EQ(out.inspector, Inspector::Vault);
    EXPECT_TRUE(out.intents.cmds.empty());
  }
  EXPECT_EQ(c.started, (std::vector<std::string>{"gui-vault-list"})) << "one listing for the first showing";
  EXPECT_EQ(c.panel.scope, "Prod_Keys");
  ASSERT_TRUE(c.panel.view_rect.has_value());
  EXPECT_EQ(c.panel.view_rect->max.x, 1280);
  // With both fields filled, a click on "Set secret" hands the value over.
  c.panel.name_input = "DEPLOY_TOKEN";
  c.panel.value_input = "v-1";
  const auto set_started = [&] { return std::ranges::count(c.started, std::string("gui-vault-set")); };
  // The button sits at the panel's left, 22 points in.
  const float x = 1280 - ui::side_panel_width(1280, std::nullopt, 360, 440) + 22;
  for (float y = 40; y < 790 && set_started() == 0; y += 4) {
    run(x, y, true);
    run(x, y, false);
  }
  ASSERT_EQ(set_started(), 1);
  EXPECT_EQ(c.panel.status, "setting DEPLOY_TOKEN\u2026");
  EXPECT_TRUE(c.panel.value_input.empty());
}

}  // namespace
}  // namespace vumo::gui::panels
