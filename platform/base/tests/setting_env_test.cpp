// The one rule for settings under two prefixes: JAXO_ first, VUMO_ as the
// fallback, a blank value as none.
#include "vumo/base/setting_env.hpp"

#include <gtest/gtest.h>

#include "scoped_env.hpp"

namespace vumo::base {
namespace {

TEST(SettingEnv, JaxoFirstVumoAsFallbackBlankAsAbsent) {
  struct Case {
    std::optional<std::string> jaxo, vumo, want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"/j", "/v", "/j"},
      {std::nullopt, "/v", "/v"},
      {"", "/v", "/v"},           // an empty JAXO_ variable hides nothing
      {" \t", "/v", "/v"},        // nor one of white space alone
      {"/j", "", "/j"},
      {"", " ", std::nullopt},
      {" /j ", std::nullopt, " /j "},  // handed back as it stands
  };
  for (const auto& c : cases) {
    vumo::testing::ScopedEnv env;
    for (const auto& [name, value] : {std::pair{"JAXO_SETTING_TEST", c.jaxo}, std::pair{"VUMO_SETTING_TEST", c.vumo}}) {
      if (value) env.set(name, *value);
      else env.unset(name);
    }
    EXPECT_EQ(setting_env("SETTING_TEST"), c.want) << c.jaxo.value_or("(unset)") << " / " << c.vumo.value_or("(unset)");
  }
}

}  // namespace
}  // namespace vumo::base
