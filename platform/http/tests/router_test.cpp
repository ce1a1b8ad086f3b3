#include "vumo/http/router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

namespace vumo::http {
namespace {

using Outcome = RouteMatch::Outcome;

boost::asio::awaitable<Response> unused(Request) { co_return empty_response(status::ok); }

// A slice of a real route table, in its registration order: the catch-all
// under /api/v1/ comes before the more specific rows it must lose to.
Router table() {
  Router r;
  auto add = [&r](std::string_view method, std::string_view pattern) {
    auto ok = method == "*" ? r.add_any(pattern, unused) : r.add(method, pattern, unused);
    EXPECT_TRUE(ok) << pattern << ": " << ok.error();
  };
  add("GET", "/");
  add("GET", "/healthz");
  add("GET", "/healthz/id");
  add("*", "/webhook/*path");
  add("POST", "/api/v1/prompt");
  add("GET", "/api/v1/prompt/:prompt_id/state");
  add("GET", "/api/v1/agents");
  add("PUT", "/api/v1/data/*key");
  add("GET", "/api/v1/data/*key");
  add("GET", "/api/v1/portal/*name");
  add("GET", "/api/v1/*name");
  add("GET", "/api/v1/graph/:name");
  add("POST", "/api/v1/agent/:id/start");
  add("GET", "/api/v1/secret/:vault");
  add("PUT", "/api/v1/secret/:vault/:name");
  add("GET", "/api/v1/secret/:vault/:name");
  return r;
}

struct MatchCase {
  const char* method;
  const char* target;
  Outcome outcome;
  const char* pattern;  // kFound: the route; kMethodNotAllowed: the Allow text
  PathParams params;
};

TEST(Router, MatchesPathFirstThenMethodWithStaticOverParamOverCatchAll) {
  const Router router = table();
  const MatchCase cases[] = {
      {"GET", "/", Outcome::kFound, "/", {}},
      {"GET", "/healthz", Outcome::kFound, "/healthz", {}},
      {"HEAD", "/healthz", Outcome::kFound, "/healthz", {}},
      {"GET", "/healthz/id", Outcome::kFound, "/healthz/id", {}},
      // A trailing "/" is a segment of its own; letter case counts.
      {"GET", "/healthz/", Outcome::kNotFound, "", {}},
      {"GET", "/HEALTHZ", Outcome::kNotFound, "", {}},
      {"GET", "/healthz/other", Outcome::kNotFound, "", {}},
      {"GET", "/nothing", Outcome::kNotFound, "", {}},
      {"GET", "healthz", Outcome::kNotFound, "", {}},
      {"GET", "", Outcome::kNotFound, "", {}},
      // Static beats the catch-all, parameters beat it too.
      {"GET", "/api/v1/agents", Outcome::kFound, "/api/v1/agents", {}},
      {"GET", "/api/v1/graph/g1", Outcome::kFound, "/api/v1/graph/:name", {{"name", "g1"}}},
      {"GET", "/api/v1/portal/p/q", Outcome::kFound, "/api/v1/portal/*name", {{"name", "p/q"}}},
      {"GET", "/api/v1/prompt/p1/state", Outcome::kFound, "/api/v1/prompt/:prompt_id/state", {{"prompt_id", "p1"}}},
      // A branch that leads nowhere is left for the next one.
      {"GET", "/api/v1/graph/a/b", Outcome::kFound, "/api/v1/*name", {{"name", "graph/a/b"}}},
      {"GET", "/api/v1/prompt/p1/other", Outcome::kFound, "/api/v1/*name", {{"name", "prompt/p1/other"}}},
      {"GET", "/api/v1/unknown", Outcome::kFound, "/api/v1/*name", {{"name", "unknown"}}},
      // An empty segment is no parameter; the catch-all takes it as it is.
      {"GET", "/api/v1/secret//n1", Outcome::kFound, "/api/v1/*name", {{"name", "secret//n1"}}},
      {"GET", "/api/v1/", Outcome::kNotFound, "", {}},
      // The path decides; another method is 405 and never a catch-all.
      {"GET", "/api/v1/prompt", Outcome::kMethodNotAllowed, "POST", {}},
      {"POST", "/api/v1/unknown", Outcome::kMethodNotAllowed, "GET", {}},
      {"DELETE", "/api/v1/data/a/b", Outcome::kMethodNotAllowed, "GET, PUT", {}},
      {"GET", "/api/v1/agent/a1/start", Outcome::kMethodNotAllowed, "POST", {}},
      {"POST", "/healthz", Outcome::kMethodNotAllowed, "GET", {}},
      // Two methods on one path.
      {"PUT", "/api/v1/data/a/b/c", Outcome::kFound, "/api/v1/data/*key", {{"key", "a/b/c"}}},
      {"GET", "/api/v1/data/a/b/c", Outcome::kFound, "/api/v1/data/*key", {{"key", "a/b/c"}}},
      {"PUT",
       "/api/v1/secret/v1/n1",
       Outcome::kFound,
       "/api/v1/secret/:vault/:name",
       {{"vault", "v1"}, {"name", "n1"}}},
      // Every method on a catch-all registered for any.
      {"PATCH", "/webhook/hooks/a", Outcome::kFound, "/webhook/*path", {{"path", "hooks/a"}}},
      {"BREW", "/webhook/x", Outcome::kFound, "/webhook/*path", {{"path", "x"}}},
      {"GET", "/webhook/", Outcome::kNotFound, "", {}},
      {"GET", "/webhook", Outcome::kNotFound, "", {}},
      // Parameters are decoded one by one after the split: %2F stays inside.
      {"GET",
       "/api/v1/secret/v1/n%2F1",
       Outcome::kFound,
       "/api/v1/secret/:vault/:name",
       {{"vault", "v1"}, {"name", "n/1"}}},
      {"GET", "/api/v1/graph/a%2Fb", Outcome::kFound, "/api/v1/graph/:name", {{"name", "a/b"}}},
      {"GET", "/api/v1/data/a%20b/%C3%A9", Outcome::kFound, "/api/v1/data/*key", {{"key", "a b/\xC3\xA9"}}},
      {"GET", "/api/v1/data/a+b", Outcome::kFound, "/api/v1/data/*key", {{"key", "a+b"}}},
      {"GET", "/webhook/a%2Fb?x=1", Outcome::kFound, "/webhook/*path", {{"path", "a/b"}}},
      // Static segments are compared as sent, not decoded.
      {"GET", "/api/v1/%61gents", Outcome::kFound, "/api/v1/*name", {{"name", "agents"}}},
      // What does not decode is refused.
      {"GET", "/api/v1/graph/%zz", Outcome::kBadRequest, "", {}},
      {"GET", "/api/v1/graph/%C3", Outcome::kBadRequest, "", {}},
      {"GET", "/api/v1/graph/a%2", Outcome::kBadRequest, "", {}},
      {"GET", "/api/v1/agents?bad=%zz", Outcome::kBadRequest, "", {}},
      {"GET", "/api/v1/agents?bad=%FF", Outcome::kBadRequest, "", {}},
      {"GET", "/api/v1/agents?%=1", Outcome::kBadRequest, "", {}},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    RouteMatch m = router.match(c.method, c.target);
    ASSERT_EQ(m.outcome, c.outcome);
    if (c.outcome == Outcome::kFound) {
      ASSERT_NE(m.endpoint, nullptr);
      EXPECT_EQ(m.endpoint->pattern, c.pattern);
      EXPECT_EQ(m.params, c.params);
    } else if (c.outcome == Outcome::kMethodNotAllowed) {
      EXPECT_EQ(m.allow, c.pattern);
    } else if (c.outcome == Outcome::kBadRequest) {
      EXPECT_FALSE(m.error.empty());
    }
  }
}

TEST(Router, PicksTheEndpointOfTheMethodAndServesHeadWithGet) {
  const Router router = table();
  EXPECT_EQ(router.match("PUT", "/api/v1/data/k").endpoint->method, "PUT");
  EXPECT_EQ(router.match("GET", "/api/v1/data/k").endpoint->method, "GET");
  EXPECT_EQ(router.match("HEAD", "/api/v1/data/k").endpoint->method, "GET");
  EXPECT_EQ(router.match("POST", "/webhook/k").endpoint->method, "");

  Router with_own;
  ASSERT_TRUE(with_own.add_any("/x/*rest", unused));
  ASSERT_TRUE(with_own.add("POST", "/x/*rest", unused));
  EXPECT_EQ(with_own.match("POST", "/x/a").endpoint->method, "POST");
  EXPECT_EQ(with_own.match("GET", "/x/a").endpoint->method, "");
}

TEST(Router, DecodesTheQueryStringAsFormText) {
  const Router router = table();
  RouteMatch m = router.match("GET", "/api/v1/agents?prefix=notes%2Fa&x=1+2&&flag&x=3&e=");
  ASSERT_EQ(m.outcome, Outcome::kFound);
  EXPECT_EQ(m.query_raw, "prefix=notes%2Fa&x=1+2&&flag&x=3&e=");
  QueryPairs want{{"prefix", "notes/a"}, {"x", "1 2"}, {"flag", ""}, {"x", "3"}, {"e", ""}};
  EXPECT_EQ(m.query, want);
  EXPECT_EQ(m.path, "/api/v1/agents");

  Request req;
  req.query = m.query;
  EXPECT_EQ(req.query_value("x"), "3");  // the last value, as a map keeps it
  EXPECT_EQ(req.query_value("missing"), std::nullopt);
}

TEST(Router, RefusesPatternsItCannotMatchUnambiguously) {
  struct Case {
    const char* method;
    const char* pattern;
  };
  const Case bad[] = {
      {"GET", "healthz"},                  // no leading "/"
      {"GET", ""},                         //
      {"GET", "/a/:"},                     // a parameter without a name
      {"GET", "/a/*"},                     //
      {"GET", "/a/*rest/more"},            // a catch-all that is not last
      {"GET", "/api/v1/graph/:other"},     // another name where :name is
      {"GET", "/api/v1/secret/:v/:name"},  //
      {"GET", "/healthz"},                 // registered twice
      {"*", "/webhook/*path"},             //
      {"GET", "/webhook/*other"},          //
      {"", "/fresh"},                      // no method
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(std::string(c.method) + " " + c.pattern);
    Router router = table();
    auto r =
        std::string_view(c.method) == "*" ? router.add_any(c.pattern, unused) : router.add(c.method, c.pattern, unused);
    EXPECT_FALSE(r);
  }
  Router router;
  EXPECT_FALSE(router.add("GET", "/x", nullptr));
  EXPECT_FALSE(router.add("PUT", "/x", unused, {.body_limit = BodyLimit{10, nullptr}}));
}

}  // namespace
}  // namespace vumo::http
