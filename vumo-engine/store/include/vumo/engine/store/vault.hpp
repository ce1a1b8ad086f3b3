#pragma once
// Secret vault storage in `_secret`: every value is sealed with
// ChaCha20-Poly1305 (RFC 8439, 12-byte random nonce, no associated data) under
// the handle's vault key before it reaches the database, and opened only while
// it is handed to the caller. Record key "<vault>/<name>"; `ciphertext` is the
// base64 of the sealed bytes (plaintext + 16-byte tag), `nonce` the base64 of
// the nonce. Nothing here logs a value or the key; key copies are wiped.
//
// Vault and secret names are capital snake case (`core::to_capital_snake_case`):
// every operation puts the names it is given into that form, so "my vault/gh-token"
// and "MY_VAULT/GH_TOKEN" address one secret. Older engines stored the secret's
// name as it was typed; such a record is still found by every spelling of its
// name, and is replaced by the canonical one when its secret is next written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/base/encoding.hpp"
#include "vumo/base/result.hpp"
#include "vumo/engine/store/store_handle.hpp"

namespace vumo::engine::store {

// Sealing primitives (exposed for tests and tools).
struct SealedSecret {
  std::string ciphertext_b64;
  std::string nonce_b64;
};
base::Result<SealedSecret> seal_secret(const VaultKey& key, const base::Bytes& plaintext);

// Which message family an open uses: the endpoint road names no key, the
// blocking road names the record key.
enum class SecretRoad { kEndpoint, kBlocking };
base::Result<base::Bytes> open_secret(const VaultKey& key, const std::string& record_key,
                                      const std::string& ciphertext_b64, const std::string& nonce_b64, SecretRoad road);

// The record key of a secret: "<VAULT>/<NAME>", each part in capital snake
// case; a key is split at its first "/".
std::string canonical_secret_key(std::string_view vault, std::string_view name);
std::string canonical_secret_key(std::string_view record_key);

// ---- blocking operations ------------------------------------------------------------------

base::Result<std::optional<base::Bytes>> read_secret(const StoreHandle& store, const std::string& record_key);
// (secret name, plaintext) of every key under "<vault>/", in key order; the first
// bad row fails the whole read.
base::Result<std::vector<std::pair<std::string, base::Bytes>>> read_vault_secrets(const StoreHandle& store,
                                                                                  const std::string& vault);
// Moves a vault's secrets to a new name without re-encrypting them. All or
// nothing: one transaction. Returns the number moved.
base::Result<uint64_t> rekey_vault_secrets(const StoreHandle& store, const std::string& old_vault,
                                           const std::string& new_vault);

// Whether the store of `data_dir` holds at least one sealed secret, looked up
// before the store is opened for the run (the database is opened and closed
// again on the calling thread; nothing is defined or written). False when the
// store folder does not exist. An error (for example a store another process
// has open) means the answer is unknown.
base::Result<bool> store_holds_sealed_secrets(const std::filesystem::path& data_dir);

// ---- bodies of the SecretStore operations (run on `vumo-store`) -------------------------------

// The stored row's updated_at.
base::Result<int64_t> write_secret_body(db::Database& db, VaultKey key, const std::string& vault,
                                        const std::string& name, const base::Bytes& value, const std::string& writer);
base::Result<std::optional<base::Bytes>> read_secret_body(db::Database& db, VaultKey key, const std::string& record_key,
                                                          SecretRoad road);
base::Result<std::vector<SecretListRow>> list_vault_body(db::Database& db, const std::string& vault);

}  // namespace vumo::engine::store
