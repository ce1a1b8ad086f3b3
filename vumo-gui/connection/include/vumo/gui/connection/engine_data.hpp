#pragma once
// The operator panels' engine requests: the dataset browser's listing and
// document reads, the vault editor's secret listing, save and import. Each
// worker makes its requests with the engine API target it was handed and
// sends exactly one reply. Keys, prefixes and names enter the request
// address percent-encoded as one path segment each, so no key can reach
// another route; answers are read with a cap, and a secret's value never
// appears in a reply or a log line.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/channel.hpp"
#include "vumo/gui/common/secret_text.hpp"
#include "vumo/gui/connection/engine_graph.hpp"

namespace vumo::gui::connection {

// Every byte but A-Z a-z 0-9 "-" "_" "~" as %XX, the slash and the dot too.
std::string encode_path_segment(std::string_view text);

// The value, or the parser's message.
std::variant<nlohmann::json, std::string> parse_json_text(std::string_view text);

// Whether a transport error is an answer cut at its cap.
bool is_over_cap(std::string_view error);

// A preview shows at most this much of a body, then "… truncated".
inline constexpr size_t kPreviewTextCap = size_t{64} << 10;
std::string preview_text(std::string_view body);

struct DataEntry {
  std::string key;
  std::optional<uint64_t> size;
  bool operator==(const DataEntry&) const = default;
};

namespace data_reply {
struct Listing {
  std::string prefix;
  std::vector<DataEntry> entries;
};
struct Document {
  std::string key, text;
};
struct Error {
  std::string text;
};
}  // namespace data_reply
using DataBrowseReply = std::variant<data_reply::Listing, data_reply::Document, data_reply::Error>;

struct SecretEntry {
  std::string name, updated_by;
  int64_t updated_at = 0;
  bool operator==(const SecretEntry&) const = default;
};

namespace vault_reply {
struct SecretsListed {
  std::string vault;
  std::vector<SecretEntry> entries;
};
struct Uploaded {
  std::string vault, name;
};
struct ImportDone {
  std::string vault;
  std::vector<std::string> failures;
  size_t imported = 0;
};
struct Failed {
  std::string vault, text;
};
}  // namespace vault_reply
using VaultReply =
    std::variant<vault_reply::SecretsListed, vault_reply::Uploaded, vault_reply::ImportDone, vault_reply::Failed>;

// An object with a string "key"; "size" only when a non-negative integer.
std::optional<DataEntry> read_data_entry(const nlohmann::json& value);

// The listing of keys under `prefix` + "/", or the error text.
std::variant<std::vector<DataEntry>, std::string> list_engine_data(const EngineAuth& target, const std::string& prefix);
// One document's body as text (at most 1 MiB), or the error text.
std::variant<std::string, std::string> read_engine_data(const EngineAuth& target, const std::string& key);

// The elements of a secret listing's "secrets" array, in order: "name" when
// a string, else "?"; "updated_by" when a string, else empty; "updated_at"
// when an integer within a signed 64-bit value, else 0.
std::vector<SecretEntry> read_secret_list_entries(const nlohmann::json& secrets);

// Secret requests give up on a connection after 10 s and on the whole
// request after 30 s, so a hung engine cannot hold the vault panel busy.
inline constexpr std::chrono::milliseconds kSecretConnectTimeout{10000};
inline constexpr std::chrono::milliseconds kSecretRequestTimeout{30000};
// How much of an engine's error body a secret request's error text keeps.
inline constexpr size_t kSecretErrorBodyCap = 300;

// The error text of a refused secret request: the status, one space and the
// trimmed body with every occurrence of `value` made "***", then cut to 300
// bytes on a character boundary. An engine that echoes what it was sent
// cannot put the secret on screen or in a log.
std::string secret_error_text(long status, std::string_view body, std::string_view value);

using common::wipe_secret;

std::variant<std::vector<SecretEntry>, std::string> list_engine_secrets(const std::string& base_url,
                                                                        const std::string& api_key,
                                                                        const std::string& vault);
// Empty on success, else the error text (which never holds the value). A
// value goes over plain http to a loopback engine only: elsewhere the request
// is refused before any connection with "refusing to send a secret over
// plain http to <host>".
std::optional<std::string> upload_engine_secret(const std::string& base_url, const std::string& api_key,
                                                const std::string& vault, const std::string& name,
                                                const std::string& value);

void run_data_list_worker(const base::Sender<DataBrowseReply>& tx, const EngineAuth& target, const std::string& prefix);
void run_data_read_worker(const base::Sender<DataBrowseReply>& tx, const EngineAuth& target, const std::string& key);
void run_secret_list_worker(const base::Sender<VaultReply>& tx, const std::string& base_url, const std::string& api_key,
                            const std::string& vault);
void run_secret_upload_worker(const base::Sender<VaultReply>& tx, const std::string& base_url,
                              const std::string& api_key, const std::string& vault, const std::string& name,
                              std::string value);
// Every pair in order, whatever fails; the values are wiped once tried.
void run_secret_import_worker(const base::Sender<VaultReply>& tx, const std::string& base_url,
                              const std::string& api_key, const std::string& vault,
                              std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace vumo::gui::connection
