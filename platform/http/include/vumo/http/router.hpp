#pragma once
// Router: a route table of path patterns and methods.
//
//   Router r;
//   r.add(verb::get, "/healthz", handle_healthz);
//   r.add(verb::get, "/api/v1/secret/:vault/:name", handle_get_secret);
//   r.add(verb::put, "/api/v1/data/*key", handle_put_data, {.body_limit = BodyLimit{1 << 20, too_large}});
//   r.add(verb::get, "/api/v1/data/*key", handle_get_data);   // a second method on the same path
//   r.add_any("/webhook/*path", handle_webhook);              // every method
//
// Patterns are "/"-separated segments: a static text, ":name" (one whole,
// non-empty segment) or "*name" (the last segment: the non-empty rest of the
// path, "/" and empty segments included).
//
// Matching promises:
// - The path is matched first, the method second. A path whose route has
//   no handler for the method answers 405 (with Allow); it never falls
//   through to another route, a catch-all included. HEAD is served by a GET
//   handler when the path has no HEAD handler of its own.
// - Per segment a static text beats a parameter, which beats a catch-all;
//   when a more specific branch does not lead to a route the next one is
//   tried, so "/api/v1/agent/x/other" still reaches "/api/v1/*name".
// - Segments are compared as sent (not decoded), letter case included, and
//   a trailing "/" is a segment of its own: "/healthz/" is not "/healthz".
// - After the match each parameter is percent-decoded on its own ("+"
//   stays), so "%2F" inside a ":name" arrives as "/" in that one parameter.
//   The query string is decoded as form text. Either failing to decode
//   answers 400.
// - A path that matches no route answers 404.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/http/request.hpp"
#include "vumo/http/response.hpp"

namespace vumo::http {

using boost::beast::http::verb;

namespace detail {
struct RouteNode;
}

// Handlers run on the server's one thread; they never block it (await instead).
using Handler = std::function<boost::asio::awaitable<Response>(Request)>;

// The largest body a route accepts, checked against Content-Length before any
// of the body is read (and while reading a body without one). Over it the
// route's own answer is sent and the connection is closed.
struct BodyLimit {
  uint64_t max_bytes = 0;
  // `length` is the declared Content-Length; absent for a chunked body.
  std::function<Response(std::optional<uint64_t> length)> too_large;
};

struct RouteOptions {
  std::optional<BodyLimit> body_limit;  // none: the server's default limit
};

struct Endpoint {
  std::string method;  // empty for a route that serves every method
  std::string pattern;
  Handler handler;
  RouteOptions options;
};

struct RouteMatch {
  enum class Outcome { kFound, kNotFound, kMethodNotAllowed, kBadRequest };
  Outcome outcome = Outcome::kNotFound;
  const Endpoint* endpoint = nullptr;  // kFound
  PathParams params;                   // kFound
  std::string path;
  std::string query_raw;
  QueryPairs query;   // kFound
  std::string allow;  // kMethodNotAllowed: "GET, PUT"
  std::string error;  // kBadRequest
};

class Router {
 public:
  Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;
  ~Router();

  // Fails on a malformed pattern, a method registered twice on one path, or
  // two parameter names for one position.
  base::Result<void> add(verb method, std::string_view pattern, Handler handler, RouteOptions options = {});
  base::Result<void> add(std::string_view method, std::string_view pattern, Handler handler, RouteOptions options = {});
  // Every method that has no handler of its own on this path.
  base::Result<void> add_any(std::string_view pattern, Handler handler, RouteOptions options = {});

  // `target` is the request target: the path and an optional "?query".
  RouteMatch match(std::string_view method, std::string_view target) const;

 private:
  base::Result<void> insert(std::optional<std::string> method, std::string_view pattern, Handler handler,
                            RouteOptions options);
  std::unique_ptr<detail::RouteNode> root_;
};

}  // namespace vumo::http
