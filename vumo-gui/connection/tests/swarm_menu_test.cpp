// The swarm menu's actions on a registry of the test's own: connect, add a
// local swarm (fresh ports, its own private folder), add a remote one with a
// sign-in at a stub engine (the password never stored), remove.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "clean_env.hpp"
#include "file_text.hpp"
#include "support/stub_http_server.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/connection/swarm_menu.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"

namespace vumo::gui::connection {
namespace {

using namespace std::chrono_literals;
using testing::StubHttpServer;
namespace fs = std::filesystem;

std::string file_text(const fs::path& p) { return vumo::testing::read_text_file(p).value_or(""); }

const files::SwarmEntry* entry_of(const SwarmMenuState& menu, const std::string& name) {
  for (const auto& e : menu.registry->swarm) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Polls until the sign-in in flight has completed the add.
void wait_login(files::SwarmRegistryFile& file, SwarmMenuState& menu, std::optional<common::ConnectTarget>& pending) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (menu.logins_in_flight > 0 && std::chrono::steady_clock::now() < end) {
    poll_swarm_menu(file, menu, pending);
    std::this_thread::sleep_for(5ms);
  }
}

struct Menu : CleanEnv {
  ~Menu() { common::workers().stop_and_join(2s); }
  fs::path registry_file() const { return dir.path() / "swarms.toml"; }
  files::SwarmRegistryFile registry{registry_file()};
  SwarmMenuState menu;
  std::optional<common::ConnectTarget> pending;
};

TEST(GuiSwarmMenu, ConnectAndAddLocalGiveTargetsWithFreshPortsAndPrivateFolders) {
  Menu m;
  apply_swarm_menu_action(m.registry, MenuConnect{"nobody"}, m.menu, m.pending);
  EXPECT_FALSE(m.pending.has_value());
  apply_swarm_menu_action(m.registry, MenuConnect{"local"}, m.menu, m.pending);
  ASSERT_TRUE(m.pending.has_value());
  EXPECT_EQ(common::target_name(*m.pending), "local");

  apply_swarm_menu_action(m.registry, MenuAddLocal{"alpha"}, m.menu, m.pending);
  apply_swarm_menu_action(m.registry, MenuAddLocal{"beta"}, m.menu, m.pending);
  ASSERT_TRUE(m.pending.has_value());
  const auto* beta_target = std::get_if<common::LocalTarget>(&*m.pending);
  ASSERT_NE(beta_target, nullptr);
  EXPECT_EQ(beta_target->name, "beta");
  EXPECT_FALSE(beta_target->attach_only);
  const auto* alpha = entry_of(m.menu, "alpha");
  const auto* beta = entry_of(m.menu, "beta");
  ASSERT_TRUE(alpha && beta);
  const std::vector<uint16_t> ports = ports_of_other_swarms(m.menu.registry->swarm, "local");
  ASSERT_EQ(ports.size(), 4u);
  for (size_t i = 0; i < ports.size(); ++i) {
    for (size_t j = i + 1; j < ports.size(); ++j) EXPECT_NE(ports[i], ports[j]);
  }
  EXPECT_EQ(beta_target->engine_bind, *beta->engine_bind);
  EXPECT_EQ(beta->data_dir, (m.dir.path() / "data" / "swarms" / "beta").string());
  struct stat st {};
  ASSERT_EQ(::stat(beta->data_dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // What the menu holds is what the file holds.
  EXPECT_EQ(files::load_swarm_registry(m.registry), *m.menu.registry);

  // Adding a name again replaces its entry.
  apply_swarm_menu_action(m.registry, MenuAddLocal{"alpha"}, m.menu, m.pending);
  size_t alphas = 0;
  for (const auto& e : m.menu.registry->swarm) alphas += e.name == "alpha";
  EXPECT_EQ(alphas, 1u);
}

TEST(GuiSwarmMenu, ARemoteAddSignsInOnceAndKeepsOnlyTheSession) {
  StubHttpServer engine;
  engine.on("POST", "/auth/login", {200, R"({"token":"sess_from_engine","principal_id":"p1"})"});
  engine.start();
  Menu m;
  apply_swarm_menu_action(m.registry,
                          MenuAddRemote{"box", engine.url() + "//", "", "  pilot@example.test ", "s3cret pass"}, m.menu,
                          m.pending);
  EXPECT_FALSE(m.pending.has_value()) << "the add waits for its sign-in";
  wait_login(m.registry, m.menu, m.pending);
  ASSERT_TRUE(m.pending.has_value());
  EXPECT_EQ(*m.pending, common::ConnectTarget(common::RemoteTarget{"box", engine.url(), false}));
  ASSERT_EQ(engine.count("POST", "/auth/login"), 1u);
  const auto body = nlohmann::json::parse(engine.seen()[0].body);
  EXPECT_EQ(body, (nlohmann::json{{"email", "pilot@example.test"}, {"password", "s3cret pass"}}));
  const auto* box = entry_of(m.menu, "box");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->session_token, "sess_from_engine");
  EXPECT_EQ(box->url, engine.url());
  const std::string saved = file_text(m.registry_file());
  EXPECT_EQ(saved.find("s3cret"), std::string::npos) << saved;
  EXPECT_NE(saved.find("sess_from_engine"), std::string::npos);

  // A refused sign-in connects anonymously; an empty password tries none.
  engine.on("POST", "/auth/login", {401, "no"});
  apply_swarm_menu_action(m.registry, MenuAddRemote{"box2", engine.url(), "key-2", "pilot@example.test", "wrong"},
                          m.menu, m.pending);
  wait_login(m.registry, m.menu, m.pending);
  ASSERT_NE(entry_of(m.menu, "box2"), nullptr);
  EXPECT_FALSE(entry_of(m.menu, "box2")->session_token.has_value());
  EXPECT_EQ(entry_of(m.menu, "box2")->api_key, "key-2");
  apply_swarm_menu_action(m.registry, MenuAddRemote{"box3", engine.url(), "", "pilot@example.test", ""}, m.menu,
                          m.pending);
  EXPECT_EQ(common::target_name(*m.pending), "box3") << "added at once";
  EXPECT_EQ(engine.count("POST", "/auth/login"), 2u);
  EXPECT_EQ(file_text(m.registry_file()).find("wrong"), std::string::npos);

  // The password goes nowhere but https or this machine.
  auto refused = engine_login(*common::curl_http_client(), "http://198.51.100.7:1", "a@b.c", "pw");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("refusing to send credentials over http to 198.51.100.7"), std::string::npos);
}

// An engine that accepts and never answers, as the client's HTTP client
// reports it once the sign-in's bound has run out.
class NeverAnswering final : public common::HttpClient {
 public:
  base::Result<common::HttpResponse> request(const common::HttpRequest& req,
                                             const common::HttpLimits& limits) override {
    seen_timeout = limits.timeout;
    std::this_thread::sleep_for(50ms);
    (void)req;
    return base::Err("{}", common::timed_out_text(limits.timeout));
  }
  std::chrono::milliseconds seen_timeout{0};
};

// The remote's sign-in shows from its first frame, ends within its bound,
// and its failure (not a sign-out of the control plane) is what the
// operator reads when the swarm is left without a key.
TEST(GuiSwarmMenu, ASignInThatTimesOutIsShownAtOnceAndNamedWhenTheConnectFails) {
  Menu m;
  auto http = std::make_shared<NeverAnswering>();
  m.menu.http = http;
  apply_swarm_menu_action(m.registry, MenuAddRemote{"box", "http://127.0.0.1:9", "", "pilot@example.test", "pw"},
                          m.menu, m.pending);
  ASSERT_EQ(m.menu.logins.size(), 1u);
  EXPECT_EQ(m.menu.logins[0].name, "box");
  EXPECT_EQ(m.menu.logins[0].url, "http://127.0.0.1:9");
  ::testing::internal::CaptureStderr();
  wait_login(m.registry, m.menu, m.pending);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(m.menu.logins.empty());
  EXPECT_EQ(http->seen_timeout, 10s);
  EXPECT_NE(err.find("[swarm] login to 'box' failed: login request failed: timed out after 10 s"), std::string::npos)
      << err;
  const std::string signed_out = "connect 'box': you appear signed out. Sign in with your JAXO account and try again.";
  const std::string shown = explain_connect_failure(m.menu, "box", signed_out);
  EXPECT_EQ(shown.find("signed out"), std::string::npos) << shown;
  EXPECT_NE(shown.find("the sign-in to its engine failed (login request failed: timed out after 10 s)"),
            std::string::npos)
      << shown;
  EXPECT_EQ(explain_connect_failure(m.menu, "other", signed_out), signed_out) << "no sign-in was tried for it";
  EXPECT_EQ(explain_connect_failure(m.menu, "box", "GET x answered 401"), "GET x answered 401");
}

TEST(GuiSwarmMenu, RemoveLeavesLocalAndTheConnectedSwarm) {
  Menu m;
  apply_swarm_menu_action(m.registry, MenuAddRemote{"box", "https://box.example", "", "", ""}, m.menu, m.pending);
  apply_swarm_menu_action(m.registry, MenuAddRemote{"old", "https://old.example", "", "", ""}, m.menu, m.pending);
  ::testing::internal::CaptureStderr();
  apply_swarm_menu_action(m.registry, MenuRemove{"local"}, m.menu, m.pending, "box");
  apply_swarm_menu_action(m.registry, MenuRemove{"nobody"}, m.menu, m.pending, "box");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  apply_swarm_menu_action(m.registry, MenuRemove{"box"}, m.menu, m.pending, "box");
  EXPECT_NE(entry_of(m.menu, "box"), nullptr);
  EXPECT_NE(m.menu.error.find("'box' is the connected swarm"), std::string::npos);
  ::testing::internal::CaptureStderr();
  apply_swarm_menu_action(m.registry, MenuRemove{"old"}, m.menu, m.pending, "box");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[swarm] removed 'old' from the address book\n");
  EXPECT_EQ(entry_of(m.menu, "old"), nullptr);
  EXPECT_NE(entry_of(m.menu, "local"), nullptr);
  EXPECT_EQ(files::load_swarm_registry(m.registry), *m.menu.registry);
}

}  // namespace
}  // namespace vumo::gui::connection
