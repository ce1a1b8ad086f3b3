// The imports that reach outside the engine's own state: `llm` (the model
// service, keyed by a wired vault's "api_key") and `env_get` (a wired vault's
// secret). Secrets are read under the vault's identifier form, the key the
// secret routes and the vault editor write under; every value read is
// remembered by the run so that nothing it hands back carries it.

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "script_import_support.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/runtime/request_access.hpp"
#include "vumo/runtime/script_runtime.hpp"

namespace vumo::runtime {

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
    for (size_t at = text.find(v); at != std::string::npos; at = text.find(v, at + 3)) text.replace(at, v.size(), "***");
  }
  return text;
}

namespace imports {

namespace {

using wasm::CallResult;
using wasm::Caller;

enum class SecretRead { kOk, kTaskFailed, kStoreError, kMissing, kNotText };

struct SecretOutcome {
  SecretRead kind = SecretRead::kOk;
  std::string value;  // the secret, or the store's error text
};

// Reads "<VAULT>/<name>" of the run's first wired vault.
SecretOutcome read_vault_secret(const ScriptHostState& state, const std::string& vault, const std::string& name) {
  const std::string key = identifier_form(vault) + "/" + name;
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

// The audit trail of a secret the run read (never its value).
void audit_access(const ScriptHostState& state, const std::string& vault, const std::string& name) {
  if (!state.secret_audit_tx) return;
  SecretAuditNotice notice;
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
    case SecretRead::kOk: break;
    case SecretRead::kTaskFailed: return reply(caller, failure("vault api_key read task failed"));
    case SecretRead::kStoreError: return reply(caller, failure("vault api_key read failed"));
    case SecretRead::kMissing:
      return reply(caller, failure(fmt::format("vault '{}' has no '{}' secret (set it: vumo-cli secret set {}/{} "
                                               "<ANTHROPIC_KEY>)",
                                               vault, "api_key", vault, "api_key")));
    case SecretRead::kNotText: return reply(caller, failure("vault api_key is not valid UTF-8"));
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
  (void)state.llm_calls_tx.send(
      LlmCallReport{state.script_id, state.model, state.corr_id, prompt.size(), completion->size()});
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
    case SecretRead::kOk: break;
    case SecretRead::kTaskFailed: return reply(caller, failure("vault read task failed"));
    case SecretRead::kStoreError: return reply(caller, failure(fmt::format("vault read: {}", secret.value)));
    case SecretRead::kMissing: return reply(caller, failure(fmt::format("env {} unset", name)));
    case SecretRead::kNotText: return reply(caller, failure("secret not valid utf-8"));
  }
  audit_access(state, vault, name);
  return reply(caller, Json{{"ok", true}, {"value", std::move(secret.value)}});
}

}  // namespace imports

}  // namespace vumo::runtime
