// Where a single sign-on request's token is taken from: the body's `jwt`
// first, then the bearer.

#include "sso_request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vumo::runtime::api {
namespace {

TEST(SsoTokenOfRequest, BodyFirstThenBearer) {
  struct Case {
    std::string name;
    std::optional<std::string> authorization;
    std::string body;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"body", std::nullopt, R"({"jwt":"a.b.c"})", "a.b.c"},
      {"body trimmed", std::nullopt, R"({"jwt":"  a.b.c \n"})", "a.b.c"},
      {"body wins over header", "Bearer h.h.h", R"({"jwt":"a.b.c"})", "a.b.c"},
      {"blank body jwt uses header", "Bearer h.h.h", R"({"jwt":"   "})", "h.h.h"},
      {"empty body jwt uses header", "Bearer h.h.h", R"({"jwt":""})", "h.h.h"},
      {"body without jwt uses header", "Bearer h.h.h", R"({"token":"a.b.c"})", "h.h.h"},
      {"body not JSON uses header", "Bearer h.h.h", "jwt=a.b.c", "h.h.h"},
      {"empty body uses header", "Bearer h.h.h", "", "h.h.h"},
      {"jwt of the wrong type uses header", "Bearer h.h.h", R"({"jwt":5})", "h.h.h"},
      {"header trimmed", "Bearer   h.h.h  ", "", "h.h.h"},
      {"session bearer is no jwt", "Bearer sess_0123", "", std::nullopt},
      {"lower-case scheme", "bearer h.h.h", "", std::nullopt},
      {"empty bearer", "Bearer ", "", std::nullopt},
      {"nothing", std::nullopt, "", std::nullopt},
      {"blank body and no header", std::nullopt, R"({"jwt":" "})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto header = c.authorization ? std::optional<std::string_view>(*c.authorization) : std::nullopt;
    EXPECT_EQ(sso_token_of_request(header, c.body), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vumo::runtime::api
