// The imports that reach outside the engine's own state: `llm` (the model
// service, keyed by a wired vault's "api_key"), `env_get` (a wired vault's
// secret) and `http_fetch` (one request under the engine's fetch limits and
// address rule). Secrets are read under the vault's identifier form, the key the
// secret routes and the vault editor write under; every value read is
// remembered by the run so that nothing it hands back carries it.

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "script_import_support.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/runtime/principals/request_auth.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts {

void RunSecrets::add(std::string value) {
  if (value.size() < 6) return;
  std::lock_guard lock(mu_);
  if (std::find(values_.begin(), values_.end(), value) != values_.end()) return;
  values_.push_back(std::move(value));
  // Longest first, so a secret that contains another is masked whole.
  std::stable_sort(values_.begin(), values_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string RunSecrets::redact(std::string text) const {
  std::lock_guard lock(mu_);
  for (const auto& v : values_) {
    for (size_t at = text.find(v); at != std::string::npos; at = text.find(v, at + 3))
      text.replace(at, v.size(), "***");
  }
  return text;
}

namespace imports {

namespace {

using wasm::Caller;
using wasm::CallResult;

enum class SecretRead { kOk, kTaskFailed, kStoreError, kMissing, kNotText };

struct SecretOutcome {
  SecretRead kind = SecretRead::kOk;
  std::string value;  // the secret, or the store's error text
};

// Reads "<VAULT>/<name>" of the run's first wired vault.
SecretOutcome read_vault_secret(const ScriptHostState& state, const std::string& vault, const std::string& name) {
  const std::string key = principals::identifier_form(vault) + "/" + name;
  base::Result<std::optional<std::string>> got = base::Err("");
  try {
    got = state.store->read_secret(key);
  } catch (const std::exception&) {
    return {SecretRead::kTaskFailed, {}};
  }
  if (!got) return {SecretRead::kStoreError, got.error()};
  if (!*got) return {SecretRead::kMissing, {}};
  if (!base::utf8_valid(**got)) return {SecretRead::kNotText, {}};
  state.secrets->add(**got);
  return {SecretRead::kOk, std::move(**got)};
}

// The audit trail of a secret the run read (never its value); past the
// caps only counted.
void audit_access(const ScriptHostState& state, const std::string& vault, const std::string& name) {
  if (!state.secret_audit_tx) return;
  if (state.records->admit(ScriptRecord::kSecretRead) != ScriptRecordBudget::Verdict::kRecord) return;
  wires::SecretAuditNotice notice;
  notice.event = "accessed";
  notice.vault = vault;
  notice.name = name;
  notice.by = "script:" + state.script_name;
  notice.agent_node_id = state.script_id;
  (void)state.secret_audit_tx->send(std::move(notice));
}

}  // namespace

CallResult<Vals> llm(const ScriptHostState& state, Caller& caller, const Vals& args) {
  auto texts = read_texts(caller, args);
  if (!texts) return std::move(texts).take_error();
  const std::string& prompt = (*texts)[0];
  if (state.grants.vaults.empty()) {
    return reply(caller, failure("no LLM capability wire (wire this script to a Vault holding the API key)"));
  }
  const std::string& vault = state.grants.vaults.front();
  if (!state.store) return reply(caller, failure("vault store unavailable"));
  auto key = read_vault_secret(state, vault, "api_key");
  switch (key.kind) {
    case SecretRead::kOk:
      break;
    case SecretRead::kTaskFailed:
      return reply(caller, failure("vault api_key read task failed"));
    case SecretRead::kStoreError:
      return reply(caller, failure("vault api_key read failed"));
    case SecretRead::kMissing:
      return reply(caller, failure(fmt::format("vault '{}' has no '{}' secret (set it: vumo-cli secret set {}/{} "
                                               "<ANTHROPIC_KEY>)",
                                               vault, "api_key", vault, "api_key")));
    case SecretRead::kNotText:
      return reply(caller, failure("vault api_key is not valid UTF-8"));
  }
  // Audited before the call, so a failed call leaves its trail too.
  audit_access(state, vault, "api_key");
  if (!state.model_caller) return reply(caller, failure("llm call task failed"));
  base::Result<std::string> completion = base::Err("");
  try {
    completion = state.model_caller->complete(key.value, state.model, prompt);
  } catch (const std::exception&) {
    return reply(caller, failure("llm call task failed"));
  }
  if (!completion) return reply(caller, failure(completion.error()));
  if (state.records->admit(ScriptRecord::kModelCall) == ScriptRecordBudget::Verdict::kRecord) {
    (void)state.llm_calls_tx.send(
        LlmCallReport{state.script_id, state.model, state.corr_id, prompt.size(), completion->size()});
  }
  return reply(caller, Json{{"completion", std::move(*completion)}, {"ok", true}});
}

CallResult<Vals> env_get(const ScriptHostState& state, Caller& caller, const Vals& args) {
  auto texts = read_texts(caller, args);
  if (!texts) return std::move(texts).take_error();
  const std::string& name = (*texts)[0];
  if (state.grants.vaults.empty()) return reply(caller, failure("no Vault wire grants env"));
  const std::string& vault = state.grants.vaults.front();
  if (!state.store) return reply(caller, failure("vault store unavailable"));
  auto secret = read_vault_secret(state, vault, name);
  switch (secret.kind) {
    case SecretRead::kOk:
      break;
    case SecretRead::kTaskFailed:
      return reply(caller, failure("vault read task failed"));
    case SecretRead::kStoreError:
      return reply(caller, failure(fmt::format("vault read: {}", secret.value)));
    case SecretRead::kMissing:
      return reply(caller, failure(fmt::format("env {} unset", name)));
    case SecretRead::kNotText:
      return reply(caller, failure("secret not valid utf-8"));
  }
  audit_access(state, vault, name);
  return reply(caller, Json{{"ok", true}, {"value", std::move(secret.value)}});
}

namespace {

// GET, POST, ... for an upper-cased method token; anything else is GET.
protocol::HttpMethod method_of(const Json& request) {
  auto it = request.find("method");
  if (it == request.end() || !it->is_string()) return protocol::HttpMethod::Get;
  std::string name = it->get<std::string>();
  for (auto& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  for (auto m : {protocol::HttpMethod::Get, protocol::HttpMethod::Post, protocol::HttpMethod::Put,
                 protocol::HttpMethod::Patch, protocol::HttpMethod::Delete, protocol::HttpMethod::Head}) {
    if (outbound::http_method_name(m) == name) return m;
  }
  return protocol::HttpMethod::Get;
}

}  // namespace

CallResult<Vals> http_fetch(const ScriptHostState& state, Caller& caller, const Vals& args) {
  auto texts = read_texts(caller, args);
  if (!texts) return std::move(texts).take_error();
  if (state.grants.vaults.empty()) return reply(caller, failure("no Vault wire grants http egress"));
  auto request = parse_guest_json((*texts)[0]);
  if (!request) return reply(caller, failure(fmt::format("bad http request: {}", request.error())));
  const Json empty = Json::object();
  const Json& r = request->is_object() ? *request : empty;
  outbound::FetchRequest fetch;
  fetch.method = method_of(r);
  if (auto url = r.find("url"); url != r.end() && url->is_string()) fetch.url = url->get<std::string>();
  if (fetch.url.empty()) return reply(caller, failure("http: empty url"));
  if (auto body = r.find("body"); body != r.end() && body->is_string()) fetch.body = body->get<std::string>();
  if (auto headers = r.find("headers"); headers != r.end() && headers->is_array()) {
    for (const auto& pair : *headers) {
      if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
      const auto name = pair[0].get<std::string>();
      const auto value = pair[1].get<std::string>();
      // A name that is no header name, or a value with a control character
      // other than tab, makes the request invalid instead of being sent.
      const bool name_ok = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return c > 0x20 && c < 0x7f &&
               std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
      });
      const bool value_ok = std::none_of(value.begin(), value.end(),
                                         [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
      if (!name_ok || !value_ok) return reply(caller, failure(fmt::format("http: invalid header {}", name)));
      fetch.headers.emplace_back(name, value);
    }
  }
  std::function<bool()> stopped;
  if (state.stop) stopped = [stop = state.stop] { return stop->stopped(); };
  auto outcome = outbound::fetch_blocking(fetch, state.fetch_policy, stopped);
  if (auto* error = std::get_if<outbound::FetchError>(&outcome)) {
    const std::string text = error->text == "body over 1 MiB"
                                 ? fmt::format("response body over {} bytes", outbound::kFetchBodyLimit)
                                 : error->text;
    return reply(caller, failure(state.secrets->redact("http: " + text)));
  }
  auto& answer = std::get<outbound::FetchAnswer>(outcome);
  return reply(caller, Json{{"body", std::move(answer.body)}, {"ok", true}, {"status", answer.status}});
}

}  // namespace imports

}  // namespace vumo::runtime::scripts
