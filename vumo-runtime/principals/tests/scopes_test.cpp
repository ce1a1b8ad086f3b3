#include "vumo/runtime/principals/scopes.hpp"

#include <gtest/gtest.h>

namespace vumo::runtime::principals {
namespace {

using S = Scope;

TEST(GrantScopes, ParsesPermissionStrings) {
  struct Case {
    const char* text;
    ScopeGrant want;
  };
  const Case cases[] = {
      {"", ScopeGrant::All()},
      {"   ", ScopeGrant::All()},
      {"*", ScopeGrant::All()},
      {"data:read,*", ScopeGrant::All()},
      {"*,bogus", ScopeGrant::All()},  // the rest after "*" is not examined
      {"none", ScopeGrant::Only()},
      {"data:*", ScopeGrant::Only({S::kDataList, S::kDataRead, S::kDataWrite})},
      {"secret:*", ScopeGrant::Only({S::kSecretList, S::kSecretWrite, S::kSecretRead})},
      {" data:read ,, data:list", ScopeGrant::Only({S::kDataList, S::kDataRead})},
      {"secret:read,secret:write", ScopeGrant::Only({S::kSecretWrite, S::kSecretRead})},
      {"data:read,data:read", ScopeGrant::Only({S::kDataRead})},
      {",", ScopeGrant::Only()},  // only empty pieces: nothing collected
  };
  for (const auto& c : cases) {
    auto g = parse_perms(c.text);
    ASSERT_TRUE(g.ok()) << c.text;
    EXPECT_EQ(*g, c.want) << c.text;
  }
}

TEST(GrantScopes, RefusesUnknownWordsAndSecretReadWithoutWrite) {
  struct Case {
    const char* text;
    PermsError want;
  };
  const Case cases[] = {
      {"None", {PermsError::Kind::kUnknownScope, "None"}},
      {"vault:*", {PermsError::Kind::kUnknownScope, "vault:*"}},
      {"d", {PermsError::Kind::kUnknownScope, "d"}},
      {"Data:read", {PermsError::Kind::kUnknownScope, "Data:read"}},
      {"secret:read", {PermsError::Kind::kSecretReadWithoutWrite, ""}},
      // The first unknown piece ends the parse before the secret rule runs.
      {"data:read, bogus, secret:read", {PermsError::Kind::kUnknownScope, "bogus"}},
  };
  for (const auto& c : cases) {
    auto g = parse_perms(c.text);
    ASSERT_FALSE(g.ok()) << c.text;
    EXPECT_EQ(g.error(), c.want) << c.text;
  }
}

TEST(GrantScopes, ErrorTexts) {
  EXPECT_EQ((PermsError{PermsError::Kind::kUnknownScope, "bogus"}.text()),
            "unknown permission 'bogus' \u2014 use '*', 'kind:*', or one of: data:list, data:read, data:write, "
            "secret:list, secret:write, secret:read");
  EXPECT_EQ((PermsError{PermsError::Kind::kSecretReadWithoutWrite, ""}.text()),
            "'secret:read' requires 'secret:write' \u2014 extracting a credential is higher-trust than providing "
            "one; grant both or neither");
}

TEST(GrantScopes, TextFormReadsBackToTheSameGrant) {
  struct Case {
    ScopeGrant grant;
    const char* text;
  };
  const Case cases[] = {
      {ScopeGrant::All(), "*"},
      {ScopeGrant::Only(), "none"},
      {ScopeGrant::Only({S::kSecretList, S::kDataRead}), "data:read,secret:list"},
      {ScopeGrant::Only({S::kSecretRead, S::kSecretWrite, S::kDataList}), "data:list,secret:write,secret:read"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scope_grant_text(c.grant), c.text);
    auto back = parse_perms(c.text);
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(*back, c.grant) << c.text;
  }
  // Every one of the 64 sets that keeps the secret rule survives the round trip.
  for (int bits = 0; bits < 64; ++bits) {
    ScopeGrant g = ScopeGrant::Only();
    for (int i = 0; i < kScopeCount; ++i) {
      if (bits & (1 << i)) g = g.with(static_cast<Scope>(i));
    }
    auto back = parse_perms(scope_grant_text(g));
    if (g.allows(S::kSecretRead) && !g.allows(S::kSecretWrite)) {
      EXPECT_FALSE(back.ok()) << bits;
    } else {
      ASSERT_TRUE(back.ok()) << bits;
      EXPECT_EQ(*back, g) << bits;
    }
  }
}

TEST(GrantScopes, WordsMatchExactly) {
  EXPECT_EQ(parse_scope("data:write"), S::kDataWrite);
  EXPECT_EQ(parse_scope("secret:read"), S::kSecretRead);
  for (const char* w : {"", "d", "data:", "data:read ", "DATA:READ", "data:*", "*"}) {
    EXPECT_FALSE(parse_scope(w).has_value()) << w;
  }
}

TEST(GrantScopes, MergeAndCoverage) {
  const auto read = ScopeGrant::Only({S::kDataRead});
  const auto list = ScopeGrant::Only({S::kSecretList});
  EXPECT_EQ(merge_grant_scopes(read, list), ScopeGrant::Only({S::kDataRead, S::kSecretList}));
  EXPECT_EQ(merge_grant_scopes(ScopeGrant::All(), read), ScopeGrant::All());
  EXPECT_EQ(merge_grant_scopes(ScopeGrant::Only(), ScopeGrant::All()), ScopeGrant::All());
  EXPECT_EQ(merge_grant_scopes(ScopeGrant::Only(), ScopeGrant::Only()), ScopeGrant::Only());

  struct Case {
    ScopeGrant held, requested;
    bool covers;
  };
  const auto held = ScopeGrant::Only({S::kDataRead, S::kDataList});
  const Case cases[] = {
      {held, read, true},
      {held, held, true},
      {held, ScopeGrant::Only(), true},
      {held, ScopeGrant::Only({S::kDataWrite}), false},
      {held, ScopeGrant::Only({S::kDataRead, S::kDataWrite}), false},
      {held, ScopeGrant::All(), false},
      {ScopeGrant::Only(), ScopeGrant::All(), false},
      {ScopeGrant::All(), ScopeGrant::All(), true},
      {ScopeGrant::All(), ScopeGrant::Only({S::kSecretRead, S::kSecretWrite}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grant_covers(c.held, c.requested), c.covers)
        << scope_grant_text(c.held) << " / " << scope_grant_text(c.requested);
  }
}

}  // namespace
}  // namespace vumo::runtime::principals
