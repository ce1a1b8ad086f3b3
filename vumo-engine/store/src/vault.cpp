// Sealed secrets: the vault's rows, sealed as vumo/core/sealed_text.hpp seals.

#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>

#include <mutex>

#include "store_query.hpp"
#include "vumo/core/sealed_text.hpp"
#include "vumo/core/types.hpp"
#include "vumo/engine/store/store_rules.hpp"
#include "vumo/engine/store/vault.hpp"

namespace vumo::engine::store {

using detail::json;

namespace {

constexpr const char* kListQuery =
    "SELECT record::id(id) AS key, updated_at, updated_by FROM _secret "
    "WHERE string::starts_with(record::id(id), $p) ORDER BY key";
constexpr const char* kDecryptQuery =
    "SELECT record::id(id) AS key, ciphertext, nonce FROM _secret "
    "WHERE string::starts_with(record::id(id), $p) ORDER BY key";
constexpr const char* kRekeyQuery =
    "SELECT record::id(id) AS key, ciphertext, nonce, updated_at, updated_by FROM _secret "
    "WHERE string::starts_with(record::id(id), $p) ORDER BY key";

std::string strip_prefix(const std::string& key, const std::string& prefix) {
  return key.starts_with(prefix) ? key.substr(prefix.size()) : key;
}

std::string vault_prefix(std::string_view vault) { return core::to_capital_snake_case(vault) + "/"; }

// The keys of the vault's records that an older engine stored under another
// spelling of `canonical_key`, in key order.
base::Result<std::vector<std::string>> other_spellings(db::Database& db, const std::string& canonical_key) {
  const size_t slash = canonical_key.find('/');
  if (slash == std::string::npos) return std::vector<std::string>();
  auto rows = detail::read_rows<SecretListRow>(db, kListQuery, {{"p", canonical_key.substr(0, slash + 1)}});
  if (!rows) return std::move(rows).take_error();
  std::vector<std::string> out;
  for (auto& row : *rows) {
    if (row.key != canonical_key && canonical_secret_key(row.key) == canonical_key) out.push_back(std::move(row.key));
  }
  return out;
}

// The record a key names, with the key it is stored under: the canonical
// key's record; else the one stored under the very spelling asked for; else
// the first of the vault's records whose key has the same canonical form.
base::Result<std::optional<std::pair<std::string, json>>> find_secret_record(db::Database& db,
                                                                             const std::string& record_key) {
  using Found = std::optional<std::pair<std::string, json>>;
  auto first_of = [&db](const std::vector<std::string>& keys) -> base::Result<Found> {
    for (const auto& key : keys) {
      auto row = db.select_record("_secret", key);
      if (!row) return std::move(row).take_error();
      if (*row) return Found(std::pair{key, std::move(**row)});
    }
    return Found();
  };
  const std::string wanted = canonical_secret_key(record_key);
  std::vector<std::string> asked{wanted};
  if (record_key != wanted) asked.push_back(record_key);
  auto found = first_of(asked);
  if (!found || *found) return found;
  auto others = other_spellings(db, wanted);
  if (!others) return std::move(others).take_error();
  return first_of(*others);
}

}  // namespace

std::string canonical_secret_key(std::string_view vault, std::string_view name) {
  return core::to_capital_snake_case(vault) + "/" + core::to_capital_snake_case(name);
}

std::string canonical_secret_key(std::string_view record_key) {
  const size_t slash = record_key.find('/');
  if (slash == std::string_view::npos) return core::to_capital_snake_case(record_key);
  return canonical_secret_key(record_key.substr(0, slash), record_key.substr(slash + 1));
}

base::Result<SealedSecret> seal_secret(const VaultKey& key, const base::Bytes& plaintext) {
  auto sealed = core::seal_bytes(key, plaintext);
  if (!sealed) return std::move(sealed).take_error();
  return SealedSecret{base::base64_encode(sealed->ciphertext), base::base64_encode(sealed->nonce)};
}

base::Result<base::Bytes> open_secret(const VaultKey& key, const std::string& record_key,
                                      const std::string& ciphertext_b64, const std::string& nonce_b64,
                                      SecretRoad road) {
  const bool named = road == SecretRoad::kBlocking;
  auto sealed = base::base64_decode(ciphertext_b64);
  if (!sealed) {
    return named ? base::Err("corrupt secret ciphertext for {}: {}", record_key, sealed.error())
                 : base::Err("corrupt secret ciphertext: {}", sealed.error());
  }
  auto nonce = base::base64_decode(nonce_b64);
  if (!nonce) {
    return named ? base::Err("corrupt secret nonce for {}: {}", record_key, nonce.error())
                 : base::Err("corrupt secret nonce: {}", nonce.error());
  }
  if (nonce->size() != core::kSealNonceBytes) {
    return named ? base::Err("corrupt secret nonce length for {}", record_key)
                 : base::Err("corrupt secret nonce length");
  }
  auto plain = core::open_bytes(
      key, std::span<const uint8_t, core::kSealNonceBytes>(nonce->data(), core::kSealNonceBytes), *sealed);
  if (!plain) {
    return named ? base::Err("secret decryption failed for {} (wrong key or tampered store)", record_key)
                 : base::Err("secret decryption failed (wrong key or tampered store)");
  }
  return plain;
}

base::Result<bool> store_holds_sealed_secrets(const std::filesystem::path& data_dir) {
  const std::filesystem::path folder = data_dir / "store";
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return false;
  auto opened = db::Database::open(folder.string());
  if (!opened) return base::Err("cannot open the store at {}: {}", folder.string(), opened.error());
  std::unique_ptr<db::Database> db = std::move(*opened);
  if (auto u = db->use(kStoreNamespace, kStoreDatabase); !u) return std::move(u).take_error();
  auto n = count_rows(*db, "_secret");
  if (!n) return std::move(n).take_error();
  return *n > 0;
}

// ---- bodies ----------------------------------------------------------------------------------

base::Result<int64_t> write_secret_body(db::Database& db, VaultKey key, const std::string& vault,
                                        const std::string& name, const base::Bytes& value, const std::string& writer) {
  const std::string record_key = canonical_secret_key(vault, name);
  auto sealed = seal_secret(key, value);
  key.wipe();
  if (!sealed) return std::move(sealed).take_error();
  auto superseded = other_spellings(db, record_key);
  if (!superseded) return std::move(superseded).take_error();
  const int64_t at = wall_clock_ms();
  SecretRecord rec{sealed->ciphertext_b64, sealed->nonce_b64, at, writer, core::to_capital_snake_case(vault)};
  if (superseded->empty()) {
    auto r = db.put_record("_secret", record_key, to_object(rec));
    if (!r) return std::move(r).take_error();
    return at;
  }
  // One transaction: the value written replaces the records an older engine
  // kept under other spellings of its name, or nothing changes.
  std::string text = "UPSERT type::record('_secret', $k) CONTENT $c;\n";
  json params{{"k", record_key}, {"c", to_object(rec)}};
  for (size_t i = 0; i < superseded->size(); ++i) {
    params[fmt::format("o{}", i)] = (*superseded)[i];
    text += fmt::format("DELETE type::record('_secret', $o{});\n", i);
  }
  auto r = detail::run_atomic(db, text, params);
  if (!r) return std::move(r).take_error();
  return at;
}

base::Result<std::optional<base::Bytes>> read_secret_body(db::Database& db, VaultKey key, const std::string& record_key,
                                                          SecretRoad road) {
  auto found = find_secret_record(db, record_key);
  if (!found) return std::move(found).take_error();
  if (!*found) return std::optional<base::Bytes>();
  auto rec = from_object<SecretRecord>((*found)->second);
  if (!rec) return std::move(rec).take_error();
  auto plain = open_secret(key, (*found)->first, rec->ciphertext, rec->nonce, road);
  key.wipe();
  if (!plain) return std::move(plain).take_error();
  return std::optional<base::Bytes>(std::move(*plain));
}

base::Result<std::vector<SecretListRow>> list_vault_body(db::Database& db, const std::string& vault) {
  return detail::read_rows<SecretListRow>(db, kListQuery, {{"p", vault_prefix(vault)}});
}

// ---- blocking operations -----------------------------------------------------------------------

// The jobs below take a copy of the key, never the store's shared state: a job
// that owned the store could end up destroying it on the store's own thread.

base::Result<std::optional<base::Bytes>> read_secret(const StoreHandle& store, const std::string& record_key) {
  return store.run<std::optional<base::Bytes>>([key = store.shared().vault_key, record_key](db::Database& db) {
    return read_secret_body(db, key, record_key, SecretRoad::kBlocking);
  });
}

base::Result<std::vector<std::pair<std::string, base::Bytes>>> read_vault_secrets(const StoreHandle& store,
                                                                                  const std::string& vault) {
  using Out = std::vector<std::pair<std::string, base::Bytes>>;
  return store.run<Out>([key = store.shared().vault_key, vault](db::Database& db) -> base::Result<Out> {
    const std::string prefix = vault_prefix(vault);
    auto rows = detail::read_rows<SecretDecryptRow>(db, kDecryptQuery, {{"p", prefix}});
    if (!rows) return std::move(rows).take_error();
    Out out;
    for (const auto& row : *rows) {
      auto plain = open_secret(key, row.key, row.ciphertext, row.nonce, SecretRoad::kBlocking);
      if (!plain) {
        for (auto& [n, bytes] : out) sodium_memzero(bytes.data(), bytes.size());
        return std::move(plain).take_error();
      }
      out.emplace_back(strip_prefix(row.key, prefix), std::move(*plain));
    }
    return out;
  });
}

base::Result<uint64_t> rekey_vault_secrets(const StoreHandle& store, const std::string& old_name,
                                           const std::string& new_name) {
  const std::string old_vault = core::to_capital_snake_case(old_name);
  const std::string new_vault = core::to_capital_snake_case(new_name);
  if (old_vault == new_vault) return uint64_t{0};
  // Overlapping prefixes would move a secret twice inside one pass (and the
  // second move's delete would drop the first one's result).
  const std::string op = old_vault + "/";
  const std::string np = new_vault + "/";
  if (op.starts_with(np) || np.starts_with(op)) {
    return base::Err("vault names '{}' and '{}' overlap", old_vault, new_vault);
  }
  return store.run<uint64_t>([old_vault, new_vault](db::Database& db) -> base::Result<uint64_t> {
    const std::string old_prefix = old_vault + "/";
    const std::string new_prefix = new_vault + "/";
    auto rows = detail::read_rows<SecretRekeyRow>(db, kRekeyQuery, {{"p", old_prefix}});
    if (!rows) return std::move(rows).take_error();
    if (rows->empty()) return uint64_t{0};
    // One transaction: a failure leaves every secret where it was.
    std::string text;
    json params = json::object();
    for (size_t i = 0; i < rows->size(); ++i) {
      const auto& row = (*rows)[i];
      SecretRecord rec{row.ciphertext, row.nonce, row.updated_at, row.updated_by, new_vault};
      params[fmt::format("n{}", i)] = new_prefix + strip_prefix(row.key, old_prefix);
      params[fmt::format("o{}", i)] = row.key;
      params[fmt::format("c{}", i)] = to_object(rec);
      text += fmt::format(
          "UPSERT type::record('_secret', $n{0}) CONTENT $c{0};\nDELETE type::record('_secret', $o{0});\n", i);
    }
    auto r = detail::run_atomic(db, text, params);
    if (!r) return std::move(r).take_error();
    return static_cast<uint64_t>(rows->size());
  });
}

}  // namespace vumo::engine::store
