// The settings record: every field from one lookup under its variable's
// rule, and the world's copy read once and kept.
#include "vumo/engine/common/engine_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "scoped_env.hpp"

namespace vumo::engine {
namespace {

using Env = std::map<std::string, std::string>;

base::EnvLookup table(const Env& env) {
  return [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

struct Heard {
  std::vector<std::string> lines;
  LogFn log() {
    return [this](LogLevel level, std::string_view line) {
      EXPECT_EQ(level, LogLevel::kWarning);
      lines.emplace_back(line);
    };
  }
};

TEST(EngineSettings, EachFieldTakesItsVariableUnderItsRule) {
  struct Case {
    Env env;
    uint64_t delivery_timeout_ms;
    bool compact_enabled;
    int64_t min_tokens;
    std::vector<std::string> warnings;
    uint64_t conv_seed_budget_tokens = 8'000;
  };
  const Case cases[] = {
      {{}, 30'000, true, 20'000, {}},
      {{{"JAXO_DELIVERY_TIMEOUT_MS", " 45000 "}}, 45'000, true, 20'000, {}},
      {{{"JAXO_DELIVERY_TIMEOUT_MS", "500"}}, 1'000, true, 20'000, {}},       // kept within 1 s ..
      {{{"JAXO_DELIVERY_TIMEOUT_MS", "700000"}}, 599'000, true, 20'000, {}},  // .. and 599 s
      {{{"JAXO_DELIVERY_TIMEOUT_MS", "soon"}},
       30'000,
       true,
       20'000,
       {"[engine] JAXO_DELIVERY_TIMEOUT_MS 'soon' is not a whole number from 1; using 30000"}},
      {{{"JAXO_AUTOCOMPACT", " 0 "}, {"JAXO_AUTOCOMPACT_MIN_TOKENS", "5000"}}, 30'000, false, 5'000, {}},
      {{{"JAXO_AUTOCOMPACT_MIN_TOKENS", "-1"}, {"JAXO_DELIVERY_TIMEOUT_MS", "0"}},
       30'000,
       true,
       20'000,
       {"[engine] JAXO_DELIVERY_TIMEOUT_MS '0' is not a whole number from 1; using 30000",
        "[engine] JAXO_AUTOCOMPACT_MIN_TOKENS '-1' is not a whole number from 1; using 20000"}},
      {{{"JAXO_CONV_SEED_BUDGET_TOKENS", "+2000"}}, 30'000, true, 20'000, {}, 2'000},
      {{{"JAXO_CONV_SEED_BUDGET_TOKENS", "0"}},
       30'000,
       true,
       20'000,
       {"[engine] JAXO_CONV_SEED_BUDGET_TOKENS '0' is not a whole number from 1; using 8000"}},
  };
  for (const auto& c : cases) {
    Heard heard;
    const EngineSettings s = read_engine_settings(heard.log(), table(c.env));
    const std::string shown = c.env.empty() ? "(empty)" : c.env.begin()->first + "=" + c.env.begin()->second;
    EXPECT_EQ(s.delivery_timeout_ms, c.delivery_timeout_ms) << shown;
    EXPECT_EQ(s.compact.enabled, c.compact_enabled) << shown;
    EXPECT_EQ(s.compact.min_tokens, c.min_tokens) << shown;
    EXPECT_EQ(s.conv_seed_budget_tokens, c.conv_seed_budget_tokens) << shown;
    EXPECT_EQ(heard.lines, c.warnings) << shown;
  }
}

TEST(EngineSettings, TheWorldKeepsTheSettingsItWasStartedWith) {
  vumo::testing::ScopedEnv env;
  env.set("JAXO_DELIVERY_TIMEOUT_MS", "5000");
  Heard heard;

  ecs::World started;
  EngineSettings given;
  given.delivery_timeout_ms = 1'234;
  started.insert_resource(given);
  EXPECT_EQ(engine_settings(started, heard.log()).delivery_timeout_ms, 1'234u) << "the environment is not read again";

  // A world started without them reads them once, at first use, and keeps them.
  ecs::World bare;
  EXPECT_EQ(engine_settings(bare, heard.log()).delivery_timeout_ms, 5'000u);
  env.set("JAXO_DELIVERY_TIMEOUT_MS", "7000");
  EXPECT_EQ(engine_settings(bare, heard.log()).delivery_timeout_ms, 5'000u);
  EXPECT_TRUE(heard.lines.empty());
}

}  // namespace
}  // namespace vumo::engine
