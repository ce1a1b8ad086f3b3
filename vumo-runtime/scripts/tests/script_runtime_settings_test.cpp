#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <filesystem>

#include "vumo/core/data_dir.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts {
namespace {

TEST(ScriptSettingsTest, FuelBudgetAcceptsOnlyAPlainUnsignedNumber) {
  struct Case {
    std::optional<std::string> value;
    uint64_t budget;
  };
  const Case cases[] = {
      {std::nullopt, 50'000'000},
      {"0", 0},
      {"+7", 7},
      {"7", 7},
      {"18446744073709551615", UINT64_MAX},
      {"-7", 50'000'000},
      {"1e6", 50'000'000},
      {"18446744073709551616", 50'000'000},
      {"", 50'000'000},
      {"+", 50'000'000},
      {"++7", 50'000'000},
      {" 7", 50'000'000},
      {"7 ", 50'000'000},
      {"7_000", 50'000'000},
      {"0x10", 50'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_script_fuel(c.value), c.budget) << c.value.value_or("<unset>");
  }
}

TEST(ScriptSettingsTest, FuelBudgetIsReadFromTheEnvironmentEveryTime) {
  ::setenv("VUMO_SCRIPT_FUEL", "+123", 1);
  EXPECT_EQ(script_fuel_budget(), 123u);
  ::setenv("VUMO_SCRIPT_FUEL", "nope", 1);
  EXPECT_EQ(script_fuel_budget(), 50'000'000u);
  ::unsetenv("VUMO_SCRIPT_FUEL");
  EXPECT_EQ(script_fuel_budget(), 50'000'000u);
}

TEST(ScriptSettingsTest, ModelNamesMapToFullNames) {
  struct Case {
    std::string candidate;
    std::string model;
  };
  const Case cases[] = {
      {" haiku ", "claude-haiku-4-5"},     {"opus", "claude-opus-4-1"},     {"sonnet", "claude-sonnet-4-5"},
      {"Opus", "claude-sonnet-4-5"},       {"claude-", "claude-"},          {"claude", "claude-sonnet-4-5"},
      {" claude-3-7-x\t", "claude-3-7-x"}, {"gpt-4o", "claude-sonnet-4-5"}, {"", "claude-sonnet-4-5"},
  };
  for (const auto& c : cases) EXPECT_EQ(map_script_model(c.candidate), c.model) << c.candidate;
}

TEST(ScriptSettingsTest, ModelComesFromTheEnvironmentBeforeTheConfiguration) {
  ::setenv("VUMO_DEFAULT_MODEL", "  haiku ", 1);
  EXPECT_EQ(resolve_script_model(), "claude-haiku-4-5");
  ::unsetenv("VUMO_DEFAULT_MODEL");
}

TEST(ScriptSettingsTest, WithoutTheVariableTheConfigurationDecides) {
  const auto root = std::filesystem::temp_directory_path() / ("script-model-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  ::setenv("JAXO_DATA_DIR", root.c_str(), 1);
  ::setenv("VUMO_DEFAULT_MODEL", "   ", 1);  // blank: ignored
  auto dir = core::resolve_data_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  for (const auto& [configured, model] : {std::pair{"opus", "claude-opus-4-1"}, std::pair{"", "claude-sonnet-4-5"}}) {
    auto config = core::load_config(*dir);
    ASSERT_TRUE(config.ok()) << config.error();
    config->default_model = configured;
    ASSERT_TRUE(core::save_config(*dir, *config).ok());
    EXPECT_EQ(resolve_script_model(), model) << configured;
  }
  ::unsetenv("VUMO_DEFAULT_MODEL");
  ::unsetenv("JAXO_DATA_DIR");
  std::filesystem::remove_all(root);
}

TEST(ScriptSettingsTest, LimitsKeepTheirDefaultsUnlessAPositiveNumberIsGiven) {
  struct Case {
    const char* deadline;
    const char* memory;
    const char* runs;
    ScriptLimits expect;
  };
  ScriptLimits set;
  set.deadline_ms = 3000;
  set.memory_mb = 16;
  set.max_runs = 8;
  const Case cases[] = {
      {nullptr, nullptr, nullptr, ScriptLimits{}},
      {"3000", "16", "8", set},
      {"0", "0", "0", ScriptLimits{}},
      {"-1", "x", " 8", ScriptLimits{}},
  };
  for (const auto& c : cases) {
    auto put = [](const char* name, const char* v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
    put("VUMO_SCRIPT_DEADLINE_MS", c.deadline);
    put("VUMO_SCRIPT_MEMORY_MB", c.memory);
    put("VUMO_SCRIPT_MAX_RUNS", c.runs);
    const ScriptLimits got = script_limits_from_env();
    EXPECT_EQ(got.deadline_ms, c.expect.deadline_ms);
    EXPECT_EQ(got.memory_mb, c.expect.memory_mb);
    EXPECT_EQ(got.max_runs, c.expect.max_runs);
    EXPECT_EQ(got.max_waiting, 1024u);
  }
  ::unsetenv("VUMO_SCRIPT_DEADLINE_MS");
  ::unsetenv("VUMO_SCRIPT_MEMORY_MB");
  ::unsetenv("VUMO_SCRIPT_MAX_RUNS");
}

}  // namespace
}  // namespace vumo::runtime::scripts
