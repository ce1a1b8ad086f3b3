// The client's headless blueprint-journey run as a program, against the stub
// control plane: a store that keeps bodies, one that changes the context
// document by one character, and a run without a token.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>

#include "engine_env.hpp"
#include "process.hpp"
#include "support/stub_control_plane.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using gui::testing::StubControlPlane;

std::map<std::string, std::string> journey_env(const TempDir& dir, const std::string& url, const std::string& jwt) {
  auto env = isolated_client_env(dir);
  env["VUMO_CONTROL_URL"] = url;
  env["VUMO_CONTROL_JWT"] = jwt;
  return env;
}

const std::vector<std::string> kJourney = {"--headless-blueprint-journey"};

TEST(gui_selfcheck, BlueprintJourneyCarriesTheDocumentThroughTheAccount) {
  StubControlPlane cp;
  cp.serve_blueprint_store();
  TempDir dir;
  Child gui(program_path("vumo-gui"), kJourney, journey_env(dir, cp.url() + "///", "jwt-1"), dir.path());
  ASSERT_TRUE(gui.wait_for_output("doc_text intact", 20s)) << gui.stdout_text() << gui.stderr_text();
  const std::string out = gui.stdout_text();
  EXPECT_NE(out.find("[JOURNEY] emitted selection: 2 node(s), 1 wire(s)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[JOURNEY] saved to account: id=bp-1 visibility=org\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[JOURNEY] loaded back from account: "), std::string::npos) << out;
  EXPECT_NE(out.find("[JOURNEY] decoded swarm file: 2 agent(s), 1 wire(s), doc_text intact\n"), std::string::npos);
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  EXPECT_NE(gui.stderr_text().find("[gui] starting HEADLESS-BLUEPRINT-JOURNEY client @ 64 Hz, timeout 20s"),
            std::string::npos);
  EXPECT_EQ(cp.count("POST", "/blueprints"), 1u);
  EXPECT_EQ(cp.count("GET", "/blueprints"), 1u);
  gui.kill_now(SIGTERM);
  EXPECT_EQ(gui.wait_exit(5s), 0) << gui.stderr_text();
}

TEST(gui_selfcheck, BlueprintJourneyFailsWithTheWorkersError) {
  // A store that changes one character of the context document, and a run
  // without a token, which asks nothing.
  const struct {
    std::string jwt;
    bool change_body;
    std::string fail;
    size_t requests;
  } cases[] = {
      {"jwt-1", true, "doc_text did not survive the control round-trip", 2},
      {"", false, "VUMO_CONTROL_URL / VUMO_CONTROL_JWT not set", 0},
  };
  for (const auto& c : cases) {
    StubControlPlane cp;
    if (c.change_body) {
      cp.serve_blueprint_store([](std::string& body) {
        const size_t at = body.find("survived");
        if (at != std::string::npos) body[at] = 'S';
      });
    } else {
      cp.serve_blueprint_store();
    }
    TempDir dir;
    auto r = run_program(program_path("vumo-gui"), kJourney, journey_env(dir, cp.url(), c.jwt), 30s);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("[JOURNEY] BLUEPRINT-JOURNEY FAIL: " + c.fail + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("doc_text intact"), std::string::npos) << r.out;
    EXPECT_EQ(cp.seen().size(), c.requests);
    EXPECT_EQ(cp.count("POST", "/blueprints"), c.requests / 2);
    EXPECT_EQ(cp.count("GET", "/blueprints"), c.requests / 2);
  }
}

}  // namespace
}  // namespace vumo::e2e
