#pragma once
// Request: what a route handler receives, owned by the handler (it is passed
// by value, so nothing in it points into the connection).

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/http/url_decoding.hpp"

namespace vumo::http {

using PathParams = std::vector<std::pair<std::string, std::string>>;

struct Request {
  boost::beast::http::verb method = boost::beast::http::verb::unknown;
  std::string method_text;  // as sent ("GET", or an extension method's own text)
  std::string path;         // the raw path, not decoded
  std::string query_raw;    // the text after the first "?", not decoded; empty when none
  QueryPairs query;         // query_raw decoded, in order
  PathParams params;        // each ":name" and "*name" of the route, percent-decoded
  boost::beast::http::fields headers;
  boost::asio::ip::tcp::endpoint peer;
  std::string body;

  // The decoded value of a route parameter; nullopt when the route has none by that name.
  std::optional<std::string_view> param(std::string_view name) const;
  // The last value of a query parameter, the way a map of the pairs would keep it.
  std::optional<std::string_view> query_value(std::string_view name) const;
  // A header's value (names match in any letter case); the first when repeated.
  std::optional<std::string_view> header(std::string_view name) const;
};

// "127.0.0.1:8080" or "[::1]:8080".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace vumo::http
