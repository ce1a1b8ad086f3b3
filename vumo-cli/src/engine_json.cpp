#include "engine_json.hpp"

#include "vumo/cli/http_client.hpp"
#include "vumo/cli/request.hpp"

namespace vumo::cli {

json parse_reply(std::string_view body) {
  json parsed = json::parse(body, nullptr, false);
  return parsed.is_discarded() ? json() : parsed;
}

std::optional<std::string> json_string(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int64_t> json_int(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<int64_t>();
}

std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string dump_pretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

Step<json> get_json(Cli& cli, const std::string& url, const std::string& bearer, std::string_view path) {
  HttpRequest request;
  request.url = url + std::string(path);
  request.headers = engine_headers(bearer, true);
  auto reply = http_send(request);
  if (!reply) return report_unreachable(cli, url, reply.error().text);
  if (reply->status < 200 || reply->status > 299) return explain_http_error(cli, reply->status, reply->body);
  return parse_reply(reply->body);
}

}  // namespace vumo::cli
