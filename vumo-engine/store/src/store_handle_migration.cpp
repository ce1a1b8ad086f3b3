// Moving the tables of older stores (names without the leading "_") into the
// system tables. A legacy table is moved only into an empty system table and
// removed afterwards, so the step is a no-op at every later start.

#include <fmt/format.h>

#include "store_query.hpp"
#include "vumo/engine/store/store_handle.hpp"

namespace vumo::engine::store {
namespace {

using detail::json;

struct LegacyTable {
  const char* legacy;
  const char* current;
  const char* ends;  // table of both edge ends; nullptr for a plain table
};

// Relation tables last, after the tables their ends live in.
constexpr LegacyTable kLegacyTables[] = {
    {"doc", "_doc", nullptr},
    {"node", "_node", nullptr},
    {"secret", "_secret", nullptr},
    {"session", "_session", nullptr},
    {"principal_epoch", "_principal_epoch", nullptr},
    {"user", "_user", nullptr},
    {"module", "_module", nullptr},
    {"usage", "_usage", nullptr},
    {"conversation", "_conversation", nullptr},
    {"mailbox", "_mailbox", nullptr},
    {"relates", "_relates", "_doc"},
    {"wire", "_wire", "_node"},
};

std::string id_text(json& obj, const char* member) {
  auto it = obj.find(member);
  std::string out = (it != obj.end() && it->is_string()) ? it->get<std::string>() : std::string();
  obj.erase(member);
  return out;
}

base::Result<void> copy_row(db::Database& db, const LegacyTable& t, const json& row) {
  json content = row.is_object() ? row : json::object();
  const std::string id = id_text(content, "__idpart");
  const std::string in = t.ends ? id_text(content, "__in") : std::string();
  const std::string out = t.ends ? id_text(content, "__out") : std::string();
  content.erase("id");
  content.erase("in");
  content.erase("out");
  if (t.ends == nullptr) {
    auto r = detail::run_checked(db, "CREATE type::record($t, $i) CONTENT $c",
                                 {{"t", t.current}, {"i", id}, {"c", content}});
    if (!r) return std::move(r).take_error();
    return base::Ok();
  }
  auto r = detail::run_checked(
      db, fmt::format("RELATE (type::record($e, $i)) -> {} -> (type::record($e, $o)) CONTENT $c", t.current),
      {{"e", t.ends}, {"i", in}, {"o", out}, {"c", content}});
  if (!r) return std::move(r).take_error();
  return base::Ok();
}

}  // namespace

base::Result<std::vector<std::string>> migrate_legacy_tables(db::Database& db) {
  std::vector<std::string> moved;
  for (const auto& t : kLegacyTables) {
    const std::string projection =
        t.ends ? "*, record::id(id) AS __idpart, record::id(in) AS __in, record::id(out) AS __out"
               : "*, record::id(id) AS __idpart";
    auto rows = detail::rows_of(db, fmt::format("SELECT {} FROM {}", projection, t.legacy));
    json list = json::array();
    if (rows) {
      if (rows->is_array()) list = std::move(*rows);
    } else if (rows.error().find("does not exist") == std::string::npos) {
      return base::Err("Task#64 read legacy '{}': {}", t.legacy, rows.error());
    }
    if (list.empty()) continue;
    auto existing = count_rows(db, t.current);
    if (!existing) return base::Err("Task#64 count '{}': {}", t.current, existing.error());
    if (*existing > 0) continue;
    for (const auto& row : list) {
      if (auto c = copy_row(db, t, row); !c) return base::Err("Task#64 copy into '{}': {}", t.current, c.error());
    }
    if (auto r = detail::run_checked(db, fmt::format("REMOVE TABLE IF EXISTS {}", t.legacy)); !r) {
      return base::Err("Task#64 remove legacy '{}': {}", t.legacy, r.error());
    }
    moved.push_back(fmt::format("{}->{} ({} rows)", t.legacy, t.current, list.size()));
  }
  return moved;
}

}  // namespace vumo::engine::store
