// The one rule for settings under two prefixes: the first prefix of the
// setting's order wins (JAXO_ unless the setting says VUMO_), the other is
// the fallback, a blank value counts as none.
#include "vumo/base/setting_env.hpp"

#include <gtest/gtest.h>

#include "scoped_env.hpp"

namespace vumo::base {
namespace {

TEST(SettingEnv, FirstPrefixWinsTheOtherIsTheFallbackBlankIsAbsent) {
  struct Case {
    std::optional<std::string> jaxo, vumo, jaxo_first, vumo_first;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"/j", "/v", "/j", "/v"},
      {std::nullopt, "/v", "/v", "/v"},
      {"/j", std::nullopt, "/j", "/j"},
      {"", "/v", "/v", "/v"},     // an empty variable hides nothing
      {" \t", "/v", "/v", "/v"},  // nor one of white space alone
      {"/j", "", "/j", "/j"},
      {"/j", "\n ", "/j", "/j"},
      {"", " ", std::nullopt, std::nullopt},
      {" /j ", std::nullopt, " /j ", " /j "},  // handed back as it stands
      {"/j", " /v\t", "/j", " /v\t"},
  };
  for (const auto& c : cases) {
    vumo::testing::ScopedEnv env;
    for (const auto& [name, value] : {std::pair{"JAXO_SETTING_TEST", c.jaxo}, std::pair{"VUMO_SETTING_TEST", c.vumo}}) {
      if (value)
        env.set(name, *value);
      else
        env.unset(name);
    }
    const std::string which = c.jaxo.value_or("(unset)") + " / " + c.vumo.value_or("(unset)");
    EXPECT_EQ(setting_env("SETTING_TEST"), c.jaxo_first) << which;
    EXPECT_EQ(setting_env("SETTING_TEST", PrefixOrder::kJaxoFirst), c.jaxo_first) << which;
    EXPECT_EQ(setting_env("SETTING_TEST", PrefixOrder::kVumoFirst), c.vumo_first) << which;
  }
}

// The one reader: env_raw hands the variable back as it stands, env_text
// (and the lookup the settings are read through) also refuses text that is
// not UTF-8, and an unset variable is none for both.
TEST(SettingEnv, RawAndTextReadersOfOneVariable) {
  struct Case {
    std::optional<std::string> value, raw, text;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", ""},                 // set empty is a value
      {" a b ", " a b ", " a b "},  // never trimmed
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xff", "bad\xff", std::nullopt},
      {"\xc3", "\xc3", std::nullopt},  // a cut sequence
  };
  const EnvLookup lookup = process_env();
  for (const auto& c : cases) {
    vumo::testing::ScopedEnv env;
    if (c.value)
      env.set("VUMO_READER_TEST", *c.value);
    else
      env.unset("VUMO_READER_TEST");
    const std::string which = c.value.value_or("(unset)");
    EXPECT_EQ(env_raw("VUMO_READER_TEST"), c.raw) << which;
    EXPECT_EQ(env_text("VUMO_READER_TEST"), c.text) << which;
    EXPECT_EQ(lookup("VUMO_READER_TEST"), c.text) << which;
  }
}

}  // namespace
}  // namespace vumo::base
