// Opening the store: the runtime, the connection with its schema, the legacy
// migration and the hydration of the wire-value mirror.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sodium.h>

#include <chrono>
#include <mutex>

#include "store_query.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/engine/store/store_handle.hpp"

namespace vumo::engine::store {

using detail::json;

// ---- wire-value mirror --------------------------------------------------------------

void WireValueMirror::hydrate(const std::vector<WireRow>& rows) {
  std::unique_lock lock(mu_);
  for (const auto& r : rows) map_[{r.from_id, r.to_id}] = r.value;
  hydrated_ = true;
  moved();
}

void WireValueMirror::set(const std::string& from, const std::string& to, std::string value) {
  std::unique_lock lock(mu_);
  map_[{from, to}] = std::move(value);
  moved();
}

void WireValueMirror::erase(const std::string& from, const std::string& to) {
  std::unique_lock lock(mu_);
  map_.erase({from, to});
  moved();
}

std::optional<std::string> WireValueMirror::get(const std::string& from, const std::string& to) const {
  std::shared_lock lock(mu_);
  auto it = map_.find({from, to});
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

bool WireValueMirror::hydrated() const {
  std::shared_lock lock(mu_);
  return hydrated_;
}

size_t WireValueMirror::size() const {
  std::shared_lock lock(mu_);
  return map_.size();
}

// ---- connection ----------------------------------------------------------------------

namespace {

constexpr std::chrono::seconds kResumeEvery{1};

// Every second on the store's thread: a store that refuses writes after a
// failed write (a full disk) is logged once, tried again until it takes
// writes, and logged again then. The engine goes on meanwhile; the API
// answers the refused writes with the reason.
void watch_store_writes(StoreRuntime& runtime, std::weak_ptr<db::Database> weak, LogFn log, bool degraded) {
  runtime.post_after(kResumeEvery, [&runtime, weak = std::move(weak), log = std::move(log), degraded]() mutable {
    auto db = weak.lock();
    if (!db) return;
    bool refusing = false;
    if (auto problem = db->write_problem()) {
      if (!degraded) {
        log(LogLevel::kError, fmt::format("[engine] store degraded — writes refused until it recovers: {}", *problem));
        degraded = true;
      }
      refusing = db->resume().has_value();
    }
    // Also when the try right after the first notice took.
    if (degraded && !refusing) log(LogLevel::kInfo, "[engine] store writable again");
    db.reset();
    watch_store_writes(runtime, std::move(weak), std::move(log), refusing);
  });
}

}  // namespace

base::Result<std::shared_ptr<db::Database>> connect_and_define_schema(const std::string& path, const LogFn& log) {
  db::OpenOptions options;
  if (log) {
    options.log = [log](std::string_view line) { log(LogLevel::kWarning, fmt::format("[store] {}", line)); };
  }
  auto opened = db::Database::open(path, options);
  if (!opened) return std::move(opened).take_error();
  std::shared_ptr<db::Database> db = std::move(*opened);
  if (auto u = db->use(kStoreNamespace, kStoreDatabase); !u) return std::move(u).take_error();
  if (auto s = detail::run_checked(*db, system_schema_text()); !s) return std::move(s).take_error();
  return db;
}

base::Result<StoreHandle> open_store(const std::filesystem::path& data_dir, std::array<uint8_t, 32>& vault_key,
                                     LogFn log) {
  const std::filesystem::path folder = data_dir / "store";
  const std::string path = folder.string();
  // The database writes its files with the process's usual mode; an
  // owner-only folder keeps them private. An unusable folder fails the open
  // below, with the database's reason.
  (void)core::ensure_private_folder(folder);
  auto shared = std::make_shared<StoreShared>();
  shared->log = log ? std::move(log) : LogFn(log_to_stderr);
  try {
    shared->runtime = std::make_unique<StoreRuntime>();
  } catch (const std::exception& e) {
    sodium_memzero(vault_key.data(), vault_key.size());
    return base::Err("failed to build the store runtime: {}", e.what());
  }
  auto db = shared->runtime->block_on<std::shared_ptr<db::Database>>(
      [path, log = shared->log] { return connect_and_define_schema(path, log); });
  if (!db) {
    sodium_memzero(vault_key.data(), vault_key.size());
    return base::Err("failed to open the database at {}: {}", path, db.error());
  }
  shared->log(LogLevel::kInfo, fmt::format("[engine] database open on RocksDB at {} — ns {} db {}", path,
                                           kStoreNamespace, kStoreDatabase));
  shared->db = std::move(*db);
  watch_store_writes(*shared->runtime, shared->db, shared->log, false);
  shared->vault_key = VaultKey(vault_key);
  sodium_memzero(vault_key.data(), vault_key.size());
  StoreHandle handle(shared);

  // The migration runs first so that legacy edges it moves reach the mirror now.
  auto moved = handle.run<std::vector<std::string>>([](db::Database& d) { return migrate_legacy_tables(d); });
  if (!moved) {
    handle.log(LogLevel::kError,
               fmt::format("[engine] Task#64 legacy-table migration FAILED (non-fatal): {}", moved.error()));
  } else if (!moved->empty()) {
    handle.log(LogLevel::kInfo,
               fmt::format("[engine] Task#64 legacy-table migration copied: {}", fmt::join(*moved, ", ")));
  }

  auto wires = handle.run<std::vector<WireRow>>([](db::Database& d) { return load_wire_rows(d); });
  if (wires) {
    handle.mirror().hydrate(*wires);
    handle.log(LogLevel::kInfo, fmt::format("[engine] wire-value mirror hydrated: {} edges", wires->size()));
  } else {
    // Grants of wires the mirror does not know read as denied (wire_grant_scope),
    // never as full access.
    handle.log(LogLevel::kError,
               fmt::format("[engine] wire-value mirror hydration FAILED ({}) — scoped grants read as DENIED until the "
                           "edge is re-related; fix the store",
                           wires.error()));
  }
  return handle;
}

void log_store_unavailable(std::string_view reason, const LogFn& log) {
  (log ? log : LogFn(log_to_stderr))(
      LogLevel::kError,
      fmt::format("[engine] database unavailable — continuing WITHOUT the data API (PUT/GET /api/v1/data will answer "
                  "503): {}",
                  reason));
}

// ---- open-time loads -------------------------------------------------------------------

base::Result<std::vector<WireRow>> load_wire_rows(db::Database& db) {
  return detail::read_rows<WireRow>(
      db, "SELECT record::id(in) AS from_id, record::id(out) AS to_id, kind, value, created_by, created_at FROM _wire");
}

base::Result<int64_t> count_rows(db::Database& db, std::string_view table) {
  auto n = detail::read_count(db, fmt::format("SELECT count() AS n FROM {} GROUP ALL", table));
  if (!n && n.error().find("does not exist") != std::string::npos) return int64_t{0};
  return n;
}

}  // namespace vumo::engine::store
