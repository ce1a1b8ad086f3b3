#include "vumo/gui/connection/engine_data.hpp"

#include <fmt/format.h>

namespace vumo::gui::connection {
namespace {

using nlohmann::json;

constexpr size_t kRecordAnswerCap = size_t{1} << 20;

struct Answer {
  long status = 0;
  std::string body;
};

// One request of the operator panels, with the 30 s default time-out; the
// secret requests also bound the connection.
base::Result<Answer> engine_request(const std::string& method, const std::string& url, const std::string& api_key,
                                    std::optional<std::string> body, size_t cap,
                                    std::optional<std::chrono::milliseconds> connect_timeout = std::nullopt) {
  common::HttpRequest req;
  req.method = method;
  req.url = url;
  req.headers.emplace_back("Authorization", "Bearer " + api_key);
  req.body = std::move(body);
  if (req.body) req.headers.emplace_back("Content-Type", "application/octet-stream");
  common::HttpLimits limits;
  limits.answer_cap = cap;
  if (connect_timeout) {
    limits.connect_timeout = connect_timeout;
    limits.timeout = kSecretRequestTimeout;
  }
  auto answer = common::curl_http_client()->request(req, limits);
  if (!answer) return base::Err("{}", answer.error());
  return Answer{answer->status, std::move(answer->body)};
}

bool ok_status(long status) { return status >= 200 && status <= 299; }

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// The data workers' failure texts.
std::string transport_text(std::string_view what, const std::string& error) {
  if (is_over_cap(error)) return fmt::format("{} too large: {}", what, error);
  return fmt::format("unreachable: {}", error);
}

}  // namespace

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::variant<json, std::string> parse_json_text(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return std::string(e.what());
  }
}

bool is_over_cap(std::string_view error) { return error.starts_with("answer larger than"); }

std::string preview_text(std::string_view body) {
  if (body.size() <= kPreviewTextCap) return std::string(body);
  size_t cut = kPreviewTextCap;
  // Not inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return std::string(body.substr(0, cut)) + "\n… truncated";
}

std::optional<DataEntry> read_data_entry(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto key = value.find("key");
  if (key == value.end() || !key->is_string()) return std::nullopt;
  DataEntry entry{key->get<std::string>(), std::nullopt};
  auto size = value.find("size");
  if (size != value.end()) {
    if (size->is_number_unsigned())
      entry.size = size->get<uint64_t>();
    else if (size->is_number_integer() && size->get<int64_t>() >= 0)
      entry.size = static_cast<uint64_t>(size->get<int64_t>());
  }
  return entry;
}

std::variant<std::vector<DataEntry>, std::string> list_engine_data(const EngineAuth& target,
                                                                   const std::string& prefix) {
  if (const auto* reason = std::get_if<std::string>(&target)) return *reason;
  const auto& api = std::get<OperatorApiTarget>(target);
  auto answer =
      engine_request("GET", fmt::format("{}/api/v1/data?prefix={}", api.base_url, encode_path_segment(prefix + "/")),
                     api.api_key, std::nullopt, common::kHttpListingAnswerCap);
  if (!answer) return transport_text("listing", answer.error());
  if (!ok_status(answer->status)) return fmt::format("engine returned {}", answer->status);
  std::vector<DataEntry> entries;
  auto parsed = parse_json_text(answer->body);
  if (const auto* list = std::get_if<json>(&parsed); list != nullptr && list->is_array()) {
    for (const auto& element : *list)
      if (auto entry = read_data_entry(element)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::variant<std::string, std::string> read_engine_data(const EngineAuth& target, const std::string& key) {
  using Out = std::variant<std::string, std::string>;
  if (const auto* reason = std::get_if<std::string>(&target)) return Out(std::in_place_index<1>, *reason);
  const auto& api = std::get<OperatorApiTarget>(target);
  auto answer = engine_request("GET", fmt::format("{}/api/v1/data/{}", api.base_url, encode_path_segment(key)),
                               api.api_key, std::nullopt, kRecordAnswerCap);
  if (!answer) return Out(std::in_place_index<1>, transport_text("record", answer.error()));
  if (!ok_status(answer->status)) return Out(std::in_place_index<1>, fmt::format("engine returned {}", answer->status));
  return Out(std::in_place_index<0>, std::move(answer->body));
}

std::variant<std::vector<SecretEntry>, std::string> list_engine_secrets(const std::string& base_url,
                                                                        const std::string& api_key,
                                                                        const std::string& vault) {
  auto answer = engine_request("GET", fmt::format("{}/api/v1/secret/{}", base_url, encode_path_segment(vault)), api_key,
                               std::nullopt, common::kHttpListingAnswerCap, kSecretConnectTimeout);
  if (!answer) return answer.error();
  if (!ok_status(answer->status)) return secret_error_text(answer->status, answer->body, {});
  auto parsed = parse_json_text(answer->body);
  if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
  const json& doc = std::get<json>(parsed);
  if (!doc.is_object()) return std::vector<SecretEntry>{};
  auto list = doc.find("secrets");
  if (list == doc.end() || !list->is_array()) return std::vector<SecretEntry>{};
  return read_secret_list_entries(*list);
}

std::vector<SecretEntry> read_secret_list_entries(const json& secrets) {
  std::vector<SecretEntry> entries;
  if (!secrets.is_array()) return entries;
  for (const auto& s : secrets) {
    SecretEntry entry{"?", "", 0};
    if (s.is_object()) {
      if (auto it = s.find("name"); it != s.end() && it->is_string()) entry.name = it->get<std::string>();
      if (auto it = s.find("updated_by"); it != s.end() && it->is_string()) entry.updated_by = it->get<std::string>();
      if (auto it = s.find("updated_at"); it != s.end() && it->is_number_integer()) {
        if (it->is_number_unsigned()) {
          const auto u = it->get<uint64_t>();
          if (u <= static_cast<uint64_t>(INT64_MAX)) entry.updated_at = static_cast<int64_t>(u);
        } else {
          entry.updated_at = it->get<int64_t>();
        }
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::string> upload_engine_secret(const std::string& base_url, const std::string& api_key,
                                                const std::string& vault, const std::string& name,
                                                const std::string& value) {
  const std::string url =
      fmt::format("{}/api/v1/secret/{}/{}", base_url, encode_path_segment(vault), encode_path_segment(name));
  const auto parts = common::url_parts(url);
  if (!parts) return fmt::format("unsupported URL {}", base_url);
  if (parts->scheme != "https" && !(parts->scheme == "http" && common::is_loopback_host(parts->host)))
    return fmt::format("refusing to send a secret over plain http to {}", parts->host);
  auto answer = engine_request("PUT", url, api_key, value, kRecordAnswerCap, kSecretConnectTimeout);
  if (!answer) return std::string(answer.error());
  if (!ok_status(answer->status)) return secret_error_text(answer->status, answer->body, value);
  return std::nullopt;
}

std::string secret_error_text(long status, std::string_view body, std::string_view value) {
  std::string text = trimmed(body);
  if (!value.empty()) {
    for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 3))
      text.replace(at, value.size(), "***");
  }
  if (text.size() > kSecretErrorBodyCap) {
    size_t cut = kSecretErrorBodyCap;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "\u2026";
  }
  return trimmed(fmt::format("{} {}", status, text));
}

void run_data_list_worker(const base::Sender<DataBrowseReply>& tx, const EngineAuth& target,
                          const std::string& prefix) {
  auto listed = list_engine_data(target, prefix);
  if (auto* error = std::get_if<std::string>(&listed)) {
    tx.send(data_reply::Error{std::move(*error)});
    return;
  }
  tx.send(data_reply::Listing{prefix, std::get<std::vector<DataEntry>>(std::move(listed))});
}

void run_data_read_worker(const base::Sender<DataBrowseReply>& tx, const EngineAuth& target, const std::string& key) {
  auto read = read_engine_data(target, key);
  if (read.index() == 1) {
    tx.send(data_reply::Error{std::get<1>(std::move(read))});
    return;
  }
  tx.send(data_reply::Document{key, std::get<0>(std::move(read))});
}

void run_secret_list_worker(const base::Sender<VaultReply>& tx, const std::string& base_url, const std::string& api_key,
                            const std::string& vault) {
  auto listed = list_engine_secrets(base_url, api_key, vault);
  if (auto* error = std::get_if<std::string>(&listed)) {
    tx.send(vault_reply::Failed{vault, std::move(*error)});
    return;
  }
  tx.send(vault_reply::SecretsListed{vault, std::get<std::vector<SecretEntry>>(std::move(listed))});
}

void run_secret_upload_worker(const base::Sender<VaultReply>& tx, const std::string& base_url,
                              const std::string& api_key, const std::string& vault, const std::string& name,
                              std::string value) {
  auto error = upload_engine_secret(base_url, api_key, vault, name, value);
  wipe_secret(value);
  if (error) {
    tx.send(vault_reply::Failed{vault, std::move(*error)});
    return;
  }
  tx.send(vault_reply::Uploaded{vault, name});
}

void run_secret_import_worker(const base::Sender<VaultReply>& tx, const std::string& base_url,
                              const std::string& api_key, const std::string& vault,
                              std::vector<std::pair<std::string, std::string>> pairs) {
  vault_reply::ImportDone done{vault, {}, 0};
  for (auto& [name, value] : pairs) {
    if (auto error = upload_engine_secret(base_url, api_key, vault, name, value)) {
      done.failures.push_back(fmt::format("{}: {}", name, *error));
    } else {
      ++done.imported;
    }
    wipe_secret(value);
  }
  tx.send(std::move(done));
}

}  // namespace vumo::gui::connection
