#include <gtest/gtest.h>

#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;

TEST(EngineStart, AnnouncesTheServerOnAFreshDataDirectory) {
  TempDir data;
  Child engine(program_path("vumo-engine"), {},
               {{"VUMO_DATA_DIR", data.path().string()}, {"JAXO_DATA_DIR", ""},
                {"VUMO_LOG_DIR", (data.path() / "logs").string()}},
               data.path());
  EXPECT_TRUE(engine.wait_for_output("[engine] starting headless authoritative server", 20s))
      << engine.stderr_text();
}

}  // namespace
}  // namespace vumo::e2e
