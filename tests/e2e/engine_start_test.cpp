#include <gtest/gtest.h>

#include <climits>

#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;

TEST(EngineStart, AnnouncesTheServerOnAFreshDataDirectory) {
  TempDir data;
  Child engine(program_path("vumo-engine"), {},
               {{"VUMO_DATA_DIR", data.path().string()},
                {"JAXO_DATA_DIR", ""},
                {"VUMO_LOG_DIR", (data.path() / "logs").string()}},
               data.path());
  EXPECT_TRUE(engine.wait_for_output("[engine] starting headless authoritative server", 20s)) << engine.stderr_text();
}

}  // namespace
}  // namespace vumo::e2e

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;

TEST(EngineStart, SecondEngineOnTheSameChainExitsWithFatal) {
  TempDir data;
  std::map<std::string, std::string> env{{"VUMO_DATA_DIR", data.path().string()},
                                         {"JAXO_DATA_DIR", ""},
                                         {"VUMO_LOG_DIR", (data.path() / "logs").string()},
                                         // Listeners on free ports, so engines of other tests never
                                         // take this one's ports (or it theirs).
                                         {"VUMO_WEBHOOK_BIND", "127.0.0.1:0"},
                                         {"VUMO_ENGINE_BIND", "127.0.0.1:0"},
                                         {"JAXO_COMMS_BIND", "127.0.0.1:0"}};
  Child first(program_path("vumo-engine"), {}, env, data.path());
  ASSERT_TRUE(first.wait_for_output("event chain open", 20s)) << first.stderr_text();
  Child second(program_path("vumo-engine"), {}, env, data.path());
  EXPECT_EQ(second.wait_exit(20s), 1);
  EXPECT_NE(second.stderr_text().find("FATAL"), std::string::npos) << second.stderr_text();
  EXPECT_EQ(first.wait_exit(std::chrono::milliseconds(200)), INT_MIN);  // still running
}

}  // namespace
}  // namespace vumo::e2e
