#pragma once
// Reading the control plane's JSON answers: a field counts as absent when its
// key is missing or its value has another JSON type, so a reader never throws
// on a malformed element and only skips or defaults it.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/result.hpp"

namespace vumo::gui::account::json_fields {

// "bad {what} response: {parser's message}" when `text` is not JSON.
inline base::Result<nlohmann::json> parse_answer(std::string_view text, std::string_view what) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return base::Err("bad {} response: {}", what, e.what());
  }
}

inline std::optional<std::string> text(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

inline std::string text_or(const nlohmann::json& obj, const char* key, std::string fallback) {
  auto v = text(obj, key);
  return v ? std::move(*v) : std::move(fallback);
}

// A string that is present and not empty.
inline std::optional<std::string> nonempty_text(const nlohmann::json& obj, const char* key) {
  auto v = text(obj, key);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// A JSON integer that fits a signed 64-bit integer.
inline std::optional<int64_t> integer(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  return it->get<int64_t>();
}

// A whole number under `key` that a signed 64-bit integer cannot hold: an
// unsigned one above its maximum, or one the parser could only keep as a
// floating-point value (past the unsigned range).
inline bool out_of_range_integer(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return false;
  if (it->is_number_unsigned()) return it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (it->is_number_float()) {
    const double v = it->get<double>();
    return std::isfinite(v) && std::trunc(v) == v && (v >= 9223372036854775808.0 || v < -9223372036854775808.0);
  }
  return false;
}

inline std::optional<bool> boolean(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// The answer as a JSON array, else `not_array`.
inline base::Result<nlohmann::json> parse_array(std::string_view text, std::string_view what,
                                                std::string_view not_array) {
  auto doc = parse_answer(text, what);
  if (!doc) return doc;
  if (!doc->is_array()) return base::Err("{}", not_array);
  return doc;
}

// Each element of the array answer read by `read` (none skips it); not an
// array: "{what} response was not a JSON array".
template <class Read>
auto read_each(std::string_view text, std::string_view what, Read&& read)
    -> base::Result<std::vector<typename decltype(read(nlohmann::json{}))::value_type>> {
  auto doc = parse_array(text, what, std::string(what) + " response was not a JSON array");
  if (!doc) return base::Err(doc.error());
  std::vector<typename decltype(read(nlohmann::json{}))::value_type> out;
  for (const auto& item : *doc) {
    if (auto record = read(item)) out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace vumo::gui::account::json_fields
