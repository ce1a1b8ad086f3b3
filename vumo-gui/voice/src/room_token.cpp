#include "vumo/gui/voice/room_token.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <fmt/format.h>
#include <cctype>
#include <nlohmann/json.hpp>

#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/connection/text.hpp"

namespace vumo::gui::voice {

namespace {

constexpr auto kTokenTimeout = std::chrono::seconds(5);

template <class T>
base::Result<T> required(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) return base::Err("missing field `{}`", key);
  try {
    return it->get<T>();
  } catch (const nlohmann::json::exception& e) {
    return base::Err("field `{}`: {}", key, e.what());
  }
}

// application/x-www-form-urlencoded: letters, digits and *-._ stay, a
// blank becomes "+", every other byte %XX.
std::string form_encode(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

base::Result<RoomTokenResp> parse_room_token(std::string_view body) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return base::Err("{}", e.what());
  }
  if (!j.is_object()) return base::Err("expected a JSON object");
  RoomTokenResp out;
  auto token = required<std::string>(j, "token");
  if (!token) return base::Err(token.error());
  auto relay = required<std::string>(j, "relay_url");
  if (!relay) return base::Err(relay.error());
  auto id = required<uint64_t>(j, "comms_id");
  if (!id) return base::Err(id.error());
  auto principal = required<std::string>(j, "principal_id");
  if (!principal) return base::Err(principal.error());
  auto pin = required<std::string>(j, "relay_cert_sha256");
  if (!pin) return base::Err(pin.error());
  return RoomTokenResp{*token, *relay, *id, *principal, *pin};
}

base::Result<RoomTokenResp> fetch_room_token(common::HttpClient& http, std::string_view base_url,
                                             std::string_view bearer, std::stop_token cancel) {
  common::HttpRequest req;
  req.method = "POST";
  req.url = fmt::format("{}/api/v1/comms/room-token", connection::strip_trailing_slashes(base_url));
  req.headers.emplace_back("Authorization", fmt::format("Bearer {}", bearer));
  common::HttpLimits limits;
  limits.timeout = kTokenTimeout;
  limits.stop = std::move(cancel);
  auto resp = http.request(req, limits);
  if (!resp) return base::Err(resp.error());
  if (resp->status < 200 || resp->status > 299) {
    return base::Err("mint refused: HTTP {}", common::status_with_reason(resp->status));
  }
  auto parsed = parse_room_token(resp->body);
  if (!parsed) return base::Err("mint body unreadable: {}", parsed.error());
  return parsed;
}

base::Result<std::string> relay_connect_address(std::string_view relay_url, std::string_view token, uint64_t comms_id) {
  auto parsed = boost::urls::parse_absolute_uri(relay_url);
  if (!parsed) return base::Err("{}", parsed.error().message());
  boost::urls::url url(*parsed);
  const std::string pairs =
      fmt::format("token={}&comms={}", form_encode(token), form_encode(fmt::format("0x{:x}", comms_id)));
  const std::string held(url.encoded_query());
  url.set_encoded_query(held.empty() ? pairs : held + "&" + pairs);
  return std::string(url.buffer());
}

std::string room_audio_path(std::string_view room, std::string_view principal) {
  return fmt::format("rooms/{}/{}/audio", room, principal);
}

std::optional<RoomAudioPath> parse_room_path(std::string_view path) {
  std::string_view seg[4];
  size_t n = 0;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string_view piece = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (n == 4) return std::nullopt;
    seg[n++] = piece;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (n != 4 || seg[0] != "rooms" || seg[1].empty() || seg[2].empty() || seg[3] != "audio") return std::nullopt;
  return RoomAudioPath{std::string(seg[1]), std::string(seg[2])};
}

}  // namespace vumo::gui::voice
