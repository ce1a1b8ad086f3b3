// libFuzzer target: the HTTP API's request bodies (and the single sign-on
// key set, read the same way) on arbitrary bytes, every record on every input.
//
// A failure names its place: the message ends " at line L column C" with L
// and C inside the body. A record that reads writes back as an object and as
// an array of its members that read to the same record.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "vumo/runtime/api/api_records.hpp"
#include "vumo/runtime/principals/sso.hpp"

namespace {

using namespace vumo;
using namespace vumo::runtime::api;
using namespace vumo::runtime::principals;
using fuzz::check;

// L and C of a message's " at line L column C"; none without one.
std::optional<core::TextPos> position_of(const std::string& message) {
  static const std::regex kAt(" at line ([0-9]+) column ([0-9]+)$");
  std::smatch m;
  if (!std::regex_search(message, m, kAt)) return std::nullopt;
  return core::TextPos{std::stoull(m[1]), std::stoull(m[2])};
}

void check_position(std::string_view body, const std::string& message) {
  const auto at = position_of(message);
  check(at.has_value(), "every failure names its place", message);
  // Lines count line feeds; a column is at most the bytes of its line.
  size_t start = 0;
  for (size_t line = 1; line < at->line; ++line) {
    const size_t lf = body.find('\n', start);
    check(lf != std::string_view::npos, "the place is a line of the body", message);
    start = lf + 1;
  }
  const size_t end = std::min(body.find('\n', start), body.size());
  check(at->column <= end - start, "the place is a column of its line", message);
}

template <class T>
std::string object_text(const T& record) {
  return core::record_to_json(record).dump();
}

// The members' values in the record's order; an absent optional as null.
template <class T>
std::string array_text(const T& record) {
  const auto object = core::record_to_json(record);
  auto array = nlohmann::ordered_json::array();
  for (const auto& info : fields::field_infos<T>()) {
    auto it = object.find(std::string(info.name));
    array.push_back(it == object.end() ? nlohmann::ordered_json(nullptr) : *it);
  }
  return array.dump();
}

template <class T>
void read_as(std::string_view body) {
  auto first = read_body_record<T>(body);
  if (!first) {
    check_position(body, first.error());
    return;
  }
  const std::string written = object_text(*first);
  for (const std::string& text : {written, array_text(*first)}) {
    auto again = read_body_record<T>(text);
    check(again.ok(), "a record that reads reads again from what it writes", again.ok() ? text : again.error());
    check(object_text(*again) == written, "the record reads back the same", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  read_as<PromptApiBody>(body);
  read_as<WireApiBody>(body);
  read_as<PlaceHttpReq>(body);
  read_as<GrantHttpReq>(body);
  read_as<CapTokenBody>(body);
  read_as<EmailSendBody>(body);
  read_as<AuthCredsBody>(body);
  read_as<AuthSsoBody>(body);
  read_as<RpcRequest>(body);
  read_as<Jwks>(body);
  return 0;
}
