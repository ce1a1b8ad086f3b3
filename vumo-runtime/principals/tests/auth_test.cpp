#include "vumo/runtime/principals/auth.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <regex>

namespace vumo::runtime::principals {
namespace {

TEST(Accounts, EmailRule) {
  struct Case {
    std::string email;
    bool valid;
  };
  const Case cases[] = {
      {"a@b", true},
      {"a@b@c d", true},  // several at signs and inner spaces are accepted
      {"ab", false},
      {"abc", false},
      {"@ab", false},
      {"ab@", false},
      {" a@b", false},
      {"a@b\xe3\x80\x80", false},  // trailing ideographic space
      {std::string(252, 'x') + "@y", true},
      {std::string(253, 'x') + "@y", false},  // 255 characters
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_email(c.email), c.valid) << c.email;
}

TEST(Accounts, PrincipalIdShape) {
  std::string id = new_user_principal_id();
  EXPECT_TRUE(std::regex_match(id, std::regex("user-[0-9a-f]{32}")));
  EXPECT_NE(id, new_user_principal_id());
}

TEST(Accounts, HashesAreSaltedPhcStringsThatVerify) {
  auto a = hash_password("correct horse");
  auto b = hash_password("correct horse");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *a;
  EXPECT_TRUE(verify_password("correct horse", *a));
  EXPECT_TRUE(verify_password("correct horse", *b));
  EXPECT_FALSE(verify_password("wrong", *a));
}

TEST(Accounts, VerifyTakesParametersFromTheStringAndNeverFails) {
  // A hash made with other parameters than ours.
  char other[256] = {};
  const char salt[] = "somesalt";
  ASSERT_EQ(argon2id_hash_encoded(3, 8192, 2, "password", 8, salt, 8, 24, other, sizeof other), ARGON2_OK);
  ASSERT_TRUE(std::string_view(other).starts_with("$argon2id$v=19$m=8192,t=3,p=2$"));
  EXPECT_TRUE(verify_password("password", other));
  for (const char* bad : {"", "garbage", "$argon2id$v=19$m=19456,t=2,p=1$", "$scrypt$x"}) {
    EXPECT_FALSE(verify_password("password", bad)) << bad;
  }
  EXPECT_FALSE(verify_password("x", dummy_password_hash()));
  EXPECT_EQ(&dummy_password_hash(), &dummy_password_hash());
}

}  // namespace
}  // namespace vumo::runtime::principals
