// libFuzzer target: percent-decoding, query strings and route matching on
// arbitrary request targets.
//
//   a<text>                 percent_decode as a path and as form text
//   b<query>                parse_query
//   c<method>\0<target>     a match against a table shaped like the API's
//   d<pattern>\0...\0<method>\0<target>
//                           a match against patterns from the input itself
//
// Whatever decodes is UTF-8 and decodes the same again from its escaped form;
// a found route's static segments are the path's, each parameter is the
// decoded text of its own non-empty part of the path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "fuzz_input.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/http/router.hpp"
#include "vumo/http/url_decoding.hpp"

namespace {

using namespace vumo;
using fuzz::check;

// Every byte as %XX: decoding this must give the bytes back.
std::string escape_all(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

void decode(std::string_view text) {
  for (bool plus : {false, true}) {
    auto decoded = http::percent_decode(text, plus);
    if (!decoded) continue;
    check(base::utf8_valid(*decoded), "decoded text is UTF-8", text);
    check(decoded->size() <= text.size(), "decoding never grows the text", text);
    auto again = http::percent_decode(escape_all(*decoded));
    check(again.ok() && *again == *decoded, "the escaped form decodes to the same text", text);
  }
}

void query(std::string_view raw) {
  auto pairs = http::parse_query(raw);
  if (!pairs) return;
  size_t pieces = 0;
  for (std::string_view rest = raw; !rest.empty();) {
    const size_t amp = rest.find('&');
    if (amp != 0) ++pieces;
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
  }
  check(pairs->size() == pieces, "one pair per non-empty piece", raw);
  for (const auto& [name, value] : *pairs) {
    check(base::utf8_valid(name) && base::utf8_valid(value), "query pairs are UTF-8", raw);
  }
}

boost::asio::awaitable<http::Response> never_called(http::Request) { co_return http::Response{}; }

// "/a/:b/*c" -> "a", ":b", "*c".
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 1;
  for (;;) {
    const size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// What a found route promises about the path it matched.
void check_found(const http::RouteMatch& m, std::string_view target) {
  check(m.endpoint != nullptr, "a found route has its endpoint", target);
  const auto pattern = segments(m.endpoint->pattern);
  const auto path = segments(m.path);
  size_t param = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const std::string_view seg = pattern[i];
    if (!seg.empty() && seg.front() == '*') {
      check(i < path.size(), "a catch-all has its part of the path", target);
      std::string rest(path[i]);
      for (size_t j = i + 1; j < path.size(); ++j) (rest += '/') += path[j];
      auto decoded = http::percent_decode(rest);
      check(!rest.empty() && param < m.params.size() && m.params[param].first == seg.substr(1) && decoded.ok() &&
                m.params[param].second == *decoded,
            "a catch-all is the non-empty rest of the path, decoded", target);
      ++param;
      check(param == m.params.size(), "nothing follows the catch-all", target);
      return;
    }
    check(i < path.size(), "a found route is no longer than its path", target);
    if (!seg.empty() && seg.front() == ':') {
      check(!path[i].empty(), "a parameter matches a non-empty segment", target);
      check(param < m.params.size(), "every parameter is handed out", target);
      auto decoded = http::percent_decode(path[i]);
      check(decoded.ok() && m.params[param].first == seg.substr(1) && m.params[param].second == *decoded,
            "a parameter is its own segment, decoded", target);
      ++param;
    } else {
      check(seg == path[i], "static segments are the path's, byte for byte", target);
    }
  }
  check(pattern.size() == path.size() && param == m.params.size(), "the route covers the whole path", target);
}

void route(const http::Router& router, std::string_view method, std::string_view target) {
  const http::RouteMatch m = router.match(method, target);
  switch (m.outcome) {
    case http::RouteMatch::Outcome::kFound:
      check_found(m, target);
      break;
    case http::RouteMatch::Outcome::kMethodNotAllowed:
      check(!m.allow.empty(), "405 names the methods there are", target);
      break;
    case http::RouteMatch::Outcome::kBadRequest:
      check(!m.error.empty(), "400 says why", target);
      break;
    case http::RouteMatch::Outcome::kNotFound:
      break;
  }
}

// The API's table: statics, parameters and catch-alls, with the overlaps
// that make matching back out of a branch ("/api/v1/*name" beside the rest).
const http::Router& api_like_router() {
  static const http::Router router = [] {
    struct Row {
      const char* method;
      const char* pattern;
    };
    static constexpr Row kRows[] = {
        {"GET", "/healthz"},
        {"GET", "/api/v1/agents"},
        {"POST", "/api/v1/agent/:id/start"},
        {"POST", "/api/v1/agent/:id/stop"},
        {"GET", "/api/v1/data"},
        {"GET", "/api/v1/data/*key"},
        {"PUT", "/api/v1/data/*key"},
        {"DELETE", "/api/v1/data/*key"},
        {"GET", "/api/v1/graph/:name"},
        {"POST", "/api/v1/loop/:id/fire"},
        {"POST", "/api/v1/place"},
        {"GET", "/api/v1/portal/*name"},
        {"GET", "/api/v1/prompt/:prompt_id/state"},
        {"GET", "/api/v1/secret/:vault"},
        {"GET", "/api/v1/secret/:vault/:name"},
        {"PUT", "/api/v1/secret/:vault/:name"},
        {"PUT", "/api/v1/script/:id/module"},
        {"POST", "/api/v1/script/:id/run"},
        {"GET", "/cap/v1/events"},
        {"POST", "/cap/v1/rpc"},
        {"", "/api/v1/*name"},
        {"", "/webhook/*path"},
    };
    http::Router r;
    for (const Row& row : kRows) {
      auto added = std::string_view(row.method).empty()
                       ? r.add_any(row.pattern, never_called)
                       : r.add(std::string_view(row.method), row.pattern, never_called);
      check(added.ok(), "the table's own patterns are accepted", row.pattern);
    }
    return r;
  }();
  return router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  switch (in.choice(4)) {
    case 0:
      decode(in.rest());
      break;
    case 1:
      query(in.rest());
      break;
    case 2: {
      const std::string_view method = in.piece();
      route(api_like_router(), method, in.rest());
      break;
    }
    case 3: {
      std::vector<std::string_view> pieces;
      while (!in.empty() && pieces.size() < 16) pieces.push_back(in.piece());
      if (pieces.size() < 2) break;
      http::Router router;
      const std::string_view target = pieces.back();
      const std::string_view method = pieces[pieces.size() - 2];
      for (size_t i = 0; i + 2 < pieces.size(); ++i) {
        // Alternate methods, so two patterns can share a path under
        // different ones, and every third row serves every method.
        const std::string_view pattern = pieces[i];
        (void)(i % 3 == 2 ? router.add_any(pattern, never_called)
                          : router.add(i % 3 == 0 ? std::string_view("GET") : std::string_view("POST"), pattern,
                                       never_called));
      }
      route(router, method, target);
      break;
    }
  }
  return 0;
}
