#pragma once
// Row records of the durable store: every row a store operation reads is
// converted into one of these plain structs, and every row it writes is built
// from one. Table records carry the declared fields of one system table (never
// the record id); projection rows carry exactly the columns of one query.
//
// Conversion walks the record's field list (vumo/fields): reading takes the
// fields in list order and the first field that is missing (when required) or
// of another type fails the whole row with
// "Failed to deserialize field '<field>' on type '<Record>': <reason>".
// Integers never read as floats nor floats as integers; an optional field that
// holds null is refused (absent is the only "no value"). Unknown members such
// as `id` are ignored. A list read fails at its first bad row. A field whose
// rule names a codec is read with `Codec::read_row(const json* value, M& out)`
// (value null when absent) and written with `Codec::write_row(const M&)`,
// which gives no value for a member left out; `Codec::kRowType` names the
// column type it stores.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/fields/fields.hpp"
#include "vumo/runtime/api/store_interfaces.hpp"
#include "vumo/runtime/principals/principal_records.hpp"

namespace vumo::engine::store {

namespace row_detail {
// "a text", "an integer", ... of a JSON value, and whether it fits the member.
std::string describe(const nlohmann::json* v);
base::Result<void> read_member(const nlohmann::json* v, std::string* out);
base::Result<void> read_member(const nlohmann::json* v, int64_t* out);
base::Result<void> read_member(const nlohmann::json* v, double* out);
base::Result<void> read_member(const nlohmann::json* v, std::optional<std::string>* out);
base::Result<void> read_member(const nlohmann::json* v, std::optional<int64_t>* out);
}  // namespace row_detail

// Principal kinds and roles are stored as their words; an unknown role word
// reads as guest (the least privilege).
struct PrincipalKindWord {
  static constexpr std::string_view kRowType = "string";
  static base::Result<void> read_row(const nlohmann::json* v, runtime::principals::PrincipalKind& out);
  static std::optional<nlohmann::json> write_row(runtime::principals::PrincipalKind k);
};
struct RoleWord {
  static constexpr std::string_view kRowType = "option<string>";
  static base::Result<void> read_row(const nlohmann::json* v, std::optional<runtime::principals::Role>& out);
  static std::optional<nlohmann::json> write_row(const std::optional<runtime::principals::Role>& r);
};
// Every integer column is a signed 64-bit value: larger counts are stored as
// the largest one, and a negative stored value reads as 0.
struct U64AsI64 {
  static constexpr std::string_view kRowType = "int";
  static base::Result<void> read_row(const nlohmann::json* v, uint64_t& out);
  static std::optional<nlohmann::json> write_row(uint64_t v);
};

}  // namespace vumo::engine::store

// ---- records the HTTP API shares (vumo/runtime/api, vumo/runtime/principals) ------

namespace vumo::runtime::api {

VUMO_FIELDS_OF(DocRecord, r, v("content", r.content); v("updated_at", r.updated_at); v("updated_by", r.updated_by);
               v("digest", r.digest); v("corr", r.corr); v("cause_event_id", r.cause_event_id);)

VUMO_FIELDS_OF(SecretListRow, r, v("key", r.key); v("updated_at", r.updated_at); v("updated_by", r.updated_by);)

VUMO_FIELDS_OF(WireRow, r, v("from_id", r.from_id); v("to_id", r.to_id); v("kind", r.kind); v("value", r.value);
               v("created_by", r.created_by); v("created_at", r.created_at);)

VUMO_FIELDS_OF(LoginAddressRecord, r, v("account", r.account); v("address", r.address);
               v("signed_in_ms", r.signed_in_ms);)

VUMO_FIELDS_OF(RelationRow, r, v("from_id", r.from_id); v("to_id", r.to_id); v("created_by", r.created_by);
               v("corr", r.corr); v("created_at", r.created_at);)

}  // namespace vumo::runtime::api

namespace vumo::runtime::principals {

VUMO_FIELDS_OF(UserDbRecord, r, v("principal_id", r.principal_id); v("email", r.email); v("pw_hash", r.pw_hash);
               v("created_ms", r.created_ms); v("role", r.role, fields::optional<engine::store::RoleWord>());)

// Sessions and mint references are read from and written to their rows
// (`_session`, `_mint`) directly; messages name the rows.
VUMO_FIELDS_OF_NAMED(SessionRecord, "SessionDbRecord", r, v("token_hash", r.token_hash);
                     v("principal_kind", r.kind, fields::required<engine::store::PrincipalKindWord>());
                     v("principal_id", r.principal_id);
                     v("created_ms", r.created_ms, fields::required<engine::store::U64AsI64>());
                     v("expires_ms", r.expires_ms, fields::required<engine::store::U64AsI64>());
                     v("epoch", r.epoch, fields::required<engine::store::U64AsI64>());
                     v("role", r.role, fields::optional<engine::store::RoleWord>()); v("swarm", r.swarm);)

VUMO_FIELDS_OF_NAMED(MintRecord, "MintDbRecord", r, v("reference_hash", r.reference_hash);
                     v("principal_kind", r.kind, fields::required<engine::store::PrincipalKindWord>());
                     v("principal_id", r.principal_id); v("role", r.role, fields::optional<engine::store::RoleWord>());
                     v("created_ms", r.created_ms, fields::required<engine::store::U64AsI64>());
                     v("expires_ms", r.expires_ms, fields::required<engine::store::U64AsI64>());
                     v("epoch", r.epoch, fields::required<engine::store::U64AsI64>()); v("swarm", r.swarm);)

}  // namespace vumo::runtime::principals

namespace vumo::engine::store {

using runtime::api::DocRecord;
using runtime::api::LoginAddressRecord;
using runtime::api::RelationRow;
using runtime::api::RowAddress;
using runtime::api::SecretListRow;
using runtime::api::WireRow;

// ---- content records -------------------------------------------------------

struct DocListRow {
  std::string key;
  std::string content;
  int64_t updated_at = 0;
  std::string updated_by;
  std::string digest;
  static constexpr std::string_view kName = "DocListRow";
  VUMO_FIELDS(v("key", key); v("content", content); v("updated_at", updated_at); v("updated_by", updated_by);
              v("digest", digest);)
};

struct SecretRecord {
  std::string ciphertext;
  std::string nonce;
  int64_t updated_at = 0;
  std::string updated_by;
  std::string vault;
  static constexpr std::string_view kName = "SecretRecord";
  VUMO_FIELDS(v("ciphertext", ciphertext); v("nonce", nonce); v("updated_at", updated_at); v("updated_by", updated_by);
              v("vault", vault);)
};

struct SecretDecryptRow {
  std::string key;
  std::string ciphertext;
  std::string nonce;
  static constexpr std::string_view kName = "SecretDecryptRow";
  VUMO_FIELDS(v("key", key); v("ciphertext", ciphertext); v("nonce", nonce);)
};

struct SecretRekeyRow {
  std::string key;
  std::string ciphertext;
  std::string nonce;
  int64_t updated_at = 0;
  std::string updated_by;
  static constexpr std::string_view kName = "SecretRekeyRow";
  VUMO_FIELDS(v("key", key); v("ciphertext", ciphertext); v("nonce", nonce); v("updated_at", updated_at);
              v("updated_by", updated_by);)
};

struct ModuleRow {
  std::string b64;
  static constexpr std::string_view kName = "ModuleRow";
  VUMO_FIELDS(v("b64", b64);)
};

struct RelationCountRow {
  int64_t n = 0;
  static constexpr std::string_view kName = "RelationCountRow";
  VUMO_FIELDS(v("n", n);)
};

// ---- principal and presence records ------------------------------------------

using runtime::principals::MintRecord;
using runtime::principals::SessionRecord;
using runtime::principals::UserDbRecord;

struct EpochDbRecord {
  std::string principal_id;
  int64_t epoch = 0;
  static constexpr std::string_view kName = "EpochDbRecord";
  VUMO_FIELDS(v("principal_id", principal_id); v("epoch", epoch);)
};

struct PresenceDbRecord {
  std::string label;
  double x = 0;
  double y = 0;
  int64_t cr = 0;
  int64_t cg = 0;
  int64_t cb = 0;
  int64_t updated_ms = 0;
  static constexpr std::string_view kName = "PresenceDbRecord";
  VUMO_FIELDS(v("label", label); v("x", x); v("y", y); v("cr", cr); v("cg", cg); v("cb", cb);
              v("updated_ms", updated_ms);)
};

// ---- agent activity records --------------------------------------------------

struct UsageDbRecord {
  std::string agent_id;
  std::string model;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t cache_read = 0;
  int64_t cache_write = 0;
  double cost_usd = 0;
  int64_t duration_ms = 0;
  int64_t ts = 0;
  static constexpr std::string_view kName = "UsageDbRecord";
  VUMO_FIELDS(v("agent_id", agent_id); v("model", model); v("input_tokens", input_tokens);
              v("output_tokens", output_tokens); v("cache_read", cache_read); v("cache_write", cache_write);
              v("cost_usd", cost_usd); v("duration_ms", duration_ms); v("ts", ts);)
};

struct UsageSumRow {
  int64_t tokens = 0;
  double cost_usd = 0;
  int64_t turns = 0;
  static constexpr std::string_view kName = "UsageSumRow";
  VUMO_FIELDS(v("tokens", tokens); v("cost_usd", cost_usd); v("turns", turns);)
};

struct ConversationRecord {
  std::string agent_id;
  std::string role;
  std::string text;
  std::string sender;
  std::string corr;
  int64_t ts = 0;
  int64_t ord = 0;
  static constexpr std::string_view kName = "ConversationRecord";
  VUMO_FIELDS(v("agent_id", agent_id); v("role", role); v("text", text); v("sender", sender); v("corr", corr);
              v("ts", ts); v("ord", ord);)
};

struct SummaryRecord {
  std::string agent_id;
  std::string role;
  std::string text;
  std::string sender;
  std::string corr;
  int64_t ts = 0;
  int64_t ord = 0;
  int64_t compacted_through = 0;
  int64_t compacted_through_ts = 0;
  static constexpr std::string_view kName = "SummaryRecord";
  VUMO_FIELDS(v("agent_id", agent_id); v("role", role); v("text", text); v("sender", sender); v("corr", corr);
              v("ts", ts); v("ord", ord); v("compacted_through", compacted_through);
              v("compacted_through_ts", compacted_through_ts);)
};

struct ConvTurnRow {
  std::string role;
  std::string text;
  std::string sender;
  int64_t ts = 0;
  int64_t ord = 0;
  static constexpr std::string_view kName = "ConvTurnRow";
  VUMO_FIELDS(v("role", role); v("text", text); v("sender", sender); v("ts", ts); v("ord", ord);)
};

struct SummaryRow {
  std::string text;
  int64_t compacted_through = 0;
  int64_t compacted_through_ts = 0;
  int64_t ts = 0;
  int64_t ord = 0;
  static constexpr std::string_view kName = "SummaryRow";
  VUMO_FIELDS(v("text", text); v("compacted_through", compacted_through);
              v("compacted_through_ts", compacted_through_ts); v("ts", ts); v("ord", ord);)
};

struct WatermarkRow {
  int64_t ts = 0;
  int64_t ord = 0;
  static constexpr std::string_view kName = "WatermarkRow";
  VUMO_FIELDS(v("ts", ts); v("ord", ord);)
};

struct MailboxRecord {
  std::string agent_id;
  std::string msg_id;
  std::string sender;
  std::string content;
  std::string corr;
  int64_t ord = 0;
  int64_t enqueued_ts = 0;
  int64_t delivered_ts = 0;
  int64_t acked = 0;
  static constexpr std::string_view kName = "MailboxRecord";
  VUMO_FIELDS(v("agent_id", agent_id); v("msg_id", msg_id); v("sender", sender); v("content", content); v("corr", corr);
              v("ord", ord); v("enqueued_ts", enqueued_ts); v("delivered_ts", delivered_ts); v("acked", acked);)
};

struct MailboxAckRow {
  int64_t acked = 0;
  static constexpr std::string_view kName = "MailboxAckRow";
  VUMO_FIELDS(v("acked", acked);)
};

struct AgentStreamRecord {
  std::string agent_id;
  std::string session_id;
  std::string turn_id;
  int64_t seq = 0;
  int64_t ord = 0;
  std::string event;
  int64_t ts = 0;
  std::optional<int64_t> offset;
  static constexpr std::string_view kName = "AgentStreamRecord";
  VUMO_FIELDS(v("agent_id", agent_id); v("session_id", session_id); v("turn_id", turn_id); v("seq", seq); v("ord", ord);
              v("event", event); v("ts", ts); v("offset", offset);)
};

struct AgedPartition {
  std::string agent_id;
  std::string session_id;
  int64_t n = 0;
  static constexpr std::string_view kName = "AgedPartition";
  VUMO_FIELDS(v("agent_id", agent_id); v("session_id", session_id); v("n", n);)
};

// ---- conversions ---------------------------------------------------------------

namespace row_detail {

template <class M, class R>
base::Result<void> read_field(const nlohmann::json* v, M& field, const R&) {
  if constexpr (R::kHasCodec) {
    return R::codec::read_row(v, field);
  } else {
    return read_member(v, &field);
  }
}

}  // namespace row_detail

template <class R>
base::Result<R> from_object(const nlohmann::json& value) {
  if (!value.is_object()) {
    return base::Err("Expected an object, got {}", row_detail::describe(&value));
  }
  R rec{};
  base::Result<void> status;
  fields::visit(rec, [&](std::string_view name, auto& field, const auto& rule) {
    if (!status) return;
    auto it = value.find(name);
    const nlohmann::json* v = it == value.end() ? nullptr : &*it;
    auto r = row_detail::read_field(v, field, rule);
    if (!r)
      status =
          base::Err("Failed to deserialize field '{}' on type '{}': {}", name, fields::record_name<R>(), r.error());
  });
  if (!status) return std::move(status).take_error();
  return rec;
}

template <class R>
nlohmann::json to_object(const R& rec) {
  nlohmann::json o = nlohmann::json::object();
  fields::visit(rec, [&](std::string_view name, const auto& field, const auto& rule) {
    using Rule = std::decay_t<decltype(rule)>;
    if constexpr (Rule::kHasCodec) {
      if (auto v = Rule::codec::write_row(field)) o[std::string(name)] = std::move(*v);
    } else if constexpr (fields::IsOptional<std::decay_t<decltype(field)>>::value) {
      if (field) o[std::string(name)] = *field;
    } else {
      o[std::string(name)] = field;
    }
  });
  return o;
}

// Reads a statement's rows (a JSON array; null reads as no rows) as records.
template <class R>
base::Result<std::vector<R>> rows_from(const nlohmann::json& rows) {
  std::vector<R> out;
  if (rows.is_null()) return out;
  if (!rows.is_array()) return base::Err("Expected an array of rows, got {}", row_detail::describe(&rows));
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto r = from_object<R>(row);
    if (!r) return std::move(r).take_error();
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace vumo::engine::store
