// Presence between two operators as programs: a real engine with open
// sign-up, two headless clients signed in as two accounts; each sees the
// other's cursor labelled with the other's principal id, never its own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Account {
  std::string token, principal;
};

Account sign_up(const std::string& base, const std::string& email) {
  const std::string creds = R"({"email":")" + email + R"(","password":"correct horse"})";
  EXPECT_EQ(http_request("POST", base + "/auth/signup", creds).status, 200);
  auto login = http_request("POST", base + "/auth/login", creds);
  EXPECT_EQ(login.status, 200) << login.body;
  const json session = json::parse(login.body, nullptr, false);
  if (!session.is_object()) return {};
  return {session.value("token", ""), session.value("principal_id", "")};
}

TEST(gui_presence_e2e, TwoOperatorsSeeEachOthersCursorLabelledWithThePrincipalId) {
  TempDir data;
  auto env = isolated_engine_env(data);
  env["VUMO_AUTH_OPEN_SIGNUP"] = "1";
  Child engine(program_path("vumo-engine"), {}, env, data.path());
  const int api = api_port(engine, 30s);
  ASSERT_NE(api, 0) << engine.stderr_text();
  ASSERT_TRUE(engine.wait_for_output("first Update tick complete", 30s)) << engine.stderr_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(api);
  const Account ann = sign_up(base, "ann@example.test"), bob = sign_up(base, "bob@example.test");
  ASSERT_FALSE(ann.principal.empty());
  ASSERT_FALSE(bob.principal.empty());
  ASSERT_NE(ann.principal, bob.principal);

  const auto client = [&](TempDir& dir, const Account& who) {
    auto e = isolated_client_env(dir);
    e["VUMO_SKIP_LOGIN"] = "1";
    e["VUMO_CONNECT_URL"] = base;
    e["VUMO_SESSION_TOKEN"] = who.token;
    return e;
  };
  TempDir ann_dir, bob_dir;
  Child ann_gui(program_path("vumo-gui"), {"--headless"}, client(ann_dir, ann), ann_dir.path());
  Child bob_gui(program_path("vumo-gui"), {"--headless"}, client(bob_dir, bob), bob_dir.path());
  EXPECT_TRUE(ann_gui.wait_for_output("[NET] remote cursor: client_id=", 30s) &&
              ann_gui.wait_for_output(" label=" + bob.principal + "\n", 20s))
      << ann_gui.stdout_text() << ann_gui.stderr_text();
  EXPECT_TRUE(bob_gui.wait_for_output(" label=" + ann.principal + "\n", 20s))
      << bob_gui.stdout_text() << bob_gui.stderr_text();
  EXPECT_EQ(ann_gui.stdout_text().find(" label=" + ann.principal + "\n"), std::string::npos);
  EXPECT_EQ(bob_gui.stdout_text().find(" label=" + bob.principal + "\n"), std::string::npos);
  ann_gui.kill_now(SIGTERM);
  bob_gui.kill_now(SIGTERM);
  EXPECT_EQ(ann_gui.wait_exit(10s), 0);
  EXPECT_EQ(bob_gui.wait_exit(10s), 0);
}

}  // namespace
}  // namespace vumo::e2e
