// What one transaction knows of the catalog: table definitions read through
// the shared cache unless the transaction changed them itself.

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
  if (generation != generation_.load(std::memory_order_acquire)) return;  // read before a change
  tables_[key] = {generation, std::move(info)};
}

void CatalogCache::bump() {
  std::lock_guard lock(mu_);
  generation_.fetch_add(1, std::memory_order_acq_rel);
  tables_.clear();
}

base::Result<std::shared_ptr<const TableInfo>> Session::table(const std::string& name) {
  const std::string key = scope.table_def(name);
  if (auto it = local.find(key); it != local.end()) return it->second;
  const int64_t gen = cache->generation();
  if (!catalog_changed) {
    if (auto hit = cache->find(key, gen)) return hit;
  }
  auto info = load_table(*txn, scope, name);
  if (!info) return info;
  if (*info) {
    local[key] = *info;
    if (!catalog_changed) cache->insert(key, gen, *info);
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

base::Result<void> Session::definitions_changed() {
  // The stored counter makes two transactions that change definitions of one
  // scope conflict, so neither commits over a catalog it did not read.
  auto raw = txn->get(scope.generation(), true);
  if (!raw) return std::move(raw).take_error();
  int64_t gen = 0;
  if (*raw) {
    auto v = codec::deserialize(**raw);
    if (!v || !v->is_int()) return base::Err("the catalog generation is corrupt");
    gen = v->as_int();
  }
  VUMO_TRY(txn->put(scope.generation(), codec::serialize(Value(gen + 1))));
  catalog_changed = true;
  local.clear();
  return base::Ok();
}

const Value* Session::var(std::string_view name) const {
  if (auto it = vars.find(name); it != vars.end()) return &it->second;
  if (!params) return nullptr;
  auto it = params->find(name);
  return it == params->end() ? nullptr : &it->second;
}

base::Result<void> Session::check_table_allowed(const std::string& name) const {
  if (!options.user_visible) return base::Ok();
  bool reserved = !name.empty() && name.front() == '_';
  for (const auto& r : options.reserved_tables) reserved = reserved || r == name;
  if (reserved) return base::Err("The table '{}' is reserved and cannot be used in this query", name);
  return base::Ok();
}

}  // namespace vumo::db
