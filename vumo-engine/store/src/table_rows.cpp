#include "vumo/engine/store/table_rows.hpp"

#include <array>
#include <string_view>

namespace vumo::engine::store {

using nlohmann::json;

namespace {

// Names a row member cannot keep at the top of its record.
constexpr std::array<std::string_view, 4> kOwnNames = {"id", "in", "out", kRowOwnMembers};

bool is_own_name(std::string_view name) {
  for (auto n : kOwnNames)
    if (n == name) return true;
  return false;
}

// Only what stored_row makes: a non-empty object of own names.
bool is_own_members(const json& v) {
  if (!v.is_object() || v.empty()) return false;
  for (const auto& member : v.items())
    if (!is_own_name(member.key())) return false;
  return true;
}

}  // namespace

json stored_row(json row) {
  if (!row.is_object()) return row;
  json own = json::object();
  for (auto name : kOwnNames) {
    auto it = row.find(name);
    if (it == row.end()) continue;
    own[std::string(name)] = std::move(*it);
    row.erase(it);
  }
  if (!own.empty()) row[kRowOwnMembers] = std::move(own);
  return row;
}

json row_of_record(json record) {
  if (!record.is_object()) return record;
  record.erase("id");
  auto it = record.find(kRowOwnMembers);
  if (it == record.end() || !is_own_members(*it)) return record;
  json own = std::move(*it);
  record.erase(it);
  for (auto& member : own.items()) record[member.key()] = std::move(member.value());
  return record;
}

}  // namespace vumo::engine::store
