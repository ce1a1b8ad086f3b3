// What one transaction knows of the catalog: table definitions read through
// the shared cache when the snapshot allows it, and the generation counter
// that makes definition changes and writes under old definitions conflict.

#include "codec.hpp"
#include "engine.hpp"

namespace vumo::db {

std::shared_ptr<const TableInfo> CatalogCache::find(const std::string& key, int64_t generation) const {
  std::lock_guard lock(mu_);
  auto it = tables_.find(key);
  if (it == tables_.end() || it->second.first != generation) return nullptr;
  return it->second.second;
}

void CatalogCache::insert(const std::string& key, int64_t generation, std::shared_ptr<const TableInfo> info) {
  std::lock_guard lock(mu_);
  auto& slot = tables_[key];
  if (!slot.second || slot.first < generation) slot = {generation, std::move(info)};
}

base::Result<int64_t> Session::generation() {
  if (auto it = generations.find(scope.prefix); it != generations.end()) return it->second;
  auto raw = txn->get(scope.generation());
  if (!raw) return std::move(raw).take_error();
  int64_t gen = 0;
  if (*raw) {
    auto v = codec::deserialize(**raw);
    if (!v || !v->is_int()) return base::Err("the catalog generation is corrupt");
    gen = v->as_int();
  }
  generations[scope.prefix] = gen;
  return gen;
}

base::Result<std::shared_ptr<const TableInfo>> Session::table(const std::string& name) {
  const std::string key = scope.table_def(name);
  if (auto it = local.find(key); it != local.end()) return it->second;
  auto gen = generation();
  if (!gen) return std::move(gen).take_error();
  if (!catalog_changed) {
    if (auto hit = cache->find(key, *gen)) return hit;
  }
  auto info = load_table(*txn, scope, name);
  if (!info) return info;
  if (*info) {
    local[key] = *info;
    if (!catalog_changed) cache->insert(key, *gen, *info);
  }
  return info;
}

base::Result<std::shared_ptr<const TableInfo>> Session::table_for_write(const std::string& name) {
  auto t = table(name);
  if (!t || *t) return t;
  if (!is_identifier(name)) return base::Err("invalid table name '{}'", name);
  TableDef def;
  def.name = name;
  VUMO_TRY(store_table(*txn, scope, def));
  VUMO_TRY(definitions_changed());
  return table(name);
}

base::Result<void> Session::guard_catalog() {
  if (!guarded.insert(scope.prefix).second) return base::Ok();
  auto r = txn->get(scope.generation(), true);
  if (!r) return std::move(r).take_error();
  return base::Ok();
}

base::Result<void> Session::definitions_changed() {
  auto gen = generation();
  if (!gen) return std::move(gen).take_error();
  VUMO_TRY(txn->put(scope.generation(), codec::serialize(Value(*gen + 1))));
  generations[scope.prefix] = *gen + 1;
  catalog_changed = true;
  local.clear();
  return base::Ok();
}

base::Result<void> Session::check_table_allowed(const std::string& name) const {
  if (!options.user_visible) return base::Ok();
  bool reserved = !name.empty() && name.front() == '_';
  for (const auto& r : options.reserved_tables) reserved = reserved || r == name;
  if (reserved) return base::Err("The table '{}' is reserved and cannot be used in this query", name);
  return base::Ok();
}

}  // namespace vumo::db
