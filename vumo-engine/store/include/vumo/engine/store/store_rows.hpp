#pragma once
// Row records of the durable store: every row a store operation reads is
// converted into one of these plain structs, and every row it writes is built
// from one. Table records carry the declared fields of one system table (never
// the record id); projection rows carry exactly the columns of one query.
//
// Conversion is strict and table-driven: each record lists its fields in
// declaration order; reading takes them in that order and the first field that
// is missing (when required) or of another type fails the whole row with
// "Failed to deserialize field '<field>' on type '<Record>': <reason>".
// Integers never read as floats nor floats as integers; an optional field that
// holds null is refused (absent is the only "no value"). Unknown members such
// as `id` are ignored. A list read fails at its first bad row.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/runtime/principal_records.hpp"
#include "vumo/runtime/store_interfaces.hpp"

namespace vumo::engine::store {

template <class R>
struct RowField {
  using Member = std::variant<std::string R::*, int64_t R::*, double R::*, std::optional<std::string> R::*,
                              std::optional<int64_t> R::*>;
  std::string_view name;
  Member member;
};

#define VUMO_ROW(Type) \
  static constexpr std::string_view kName = #Type; \
  static auto fields()

// How conversion finds a record's name and fields. A record declared in
// another library (so without VUMO_ROW members) specialises this instead.
template <class R>
struct RowTraits {
  static constexpr std::string_view kName = R::kName;
  static auto fields() { return R::fields(); }
};

// ---- records the HTTP API shares (vumo/runtime/store_interfaces.hpp) --------------

using runtime::DocRecord;
using runtime::RelationRow;
using runtime::SecretListRow;
using runtime::WireRow;

template <>
struct RowTraits<DocRecord> {
  static constexpr std::string_view kName = "DocRecord";
  static auto fields() {
    return std::to_array<RowField<DocRecord>>({{"content", &DocRecord::content},
                                               {"updated_at", &DocRecord::updated_at},
                                               {"updated_by", &DocRecord::updated_by},
                                               {"digest", &DocRecord::digest},
                                               {"corr", &DocRecord::corr},
                                               {"cause_event_id", &DocRecord::cause_event_id}});
  }
};

template <>
struct RowTraits<SecretListRow> {
  static constexpr std::string_view kName = "SecretListRow";
  static auto fields() {
    return std::to_array<RowField<SecretListRow>>({{"key", &SecretListRow::key},
                                                   {"updated_at", &SecretListRow::updated_at},
                                                   {"updated_by", &SecretListRow::updated_by}});
  }
};

template <>
struct RowTraits<WireRow> {
  static constexpr std::string_view kName = "WireRow";
  static auto fields() {
    return std::to_array<RowField<WireRow>>({{"from_id", &WireRow::from_id},
                                             {"to_id", &WireRow::to_id},
                                             {"kind", &WireRow::kind},
                                             {"value", &WireRow::value},
                                             {"created_by", &WireRow::created_by},
                                             {"created_at", &WireRow::created_at}});
  }
};

template <>
struct RowTraits<RelationRow> {
  static constexpr std::string_view kName = "RelationRow";
  static auto fields() {
    return std::to_array<RowField<RelationRow>>({{"from_id", &RelationRow::from_id},
                                                 {"to_id", &RelationRow::to_id},
                                                 {"created_by", &RelationRow::created_by},
                                                 {"corr", &RelationRow::corr},
                                                 {"created_at", &RelationRow::created_at}});
  }
};

// ---- content records -------------------------------------------------------

struct DocListRow {
  std::string key;
  std::string content;
  int64_t updated_at = 0;
  std::string updated_by;
  std::string digest;
  VUMO_ROW(DocListRow) {
    return std::to_array<RowField<DocListRow>>({{"key", &DocListRow::key},
                                                {"content", &DocListRow::content},
                                                {"updated_at", &DocListRow::updated_at},
                                                {"updated_by", &DocListRow::updated_by},
                                                {"digest", &DocListRow::digest}});
  }
};

struct SecretRecord {
  std::string ciphertext;
  std::string nonce;
  int64_t updated_at = 0;
  std::string updated_by;
  std::string vault;
  VUMO_ROW(SecretRecord) {
    return std::to_array<RowField<SecretRecord>>({{"ciphertext", &SecretRecord::ciphertext},
                                                  {"nonce", &SecretRecord::nonce},
                                                  {"updated_at", &SecretRecord::updated_at},
                                                  {"updated_by", &SecretRecord::updated_by},
                                                  {"vault", &SecretRecord::vault}});
  }
};

struct SecretDecryptRow {
  std::string key;
  std::string ciphertext;
  std::string nonce;
  VUMO_ROW(SecretDecryptRow) {
    return std::to_array<RowField<SecretDecryptRow>>({{"key", &SecretDecryptRow::key},
                                                      {"ciphertext", &SecretDecryptRow::ciphertext},
                                                      {"nonce", &SecretDecryptRow::nonce}});
  }
};

struct SecretRekeyRow {
  std::string key;
  std::string ciphertext;
  std::string nonce;
  int64_t updated_at = 0;
  std::string updated_by;
  VUMO_ROW(SecretRekeyRow) {
    return std::to_array<RowField<SecretRekeyRow>>({{"key", &SecretRekeyRow::key},
                                                    {"ciphertext", &SecretRekeyRow::ciphertext},
                                                    {"nonce", &SecretRekeyRow::nonce},
                                                    {"updated_at", &SecretRekeyRow::updated_at},
                                                    {"updated_by", &SecretRekeyRow::updated_by}});
  }
};

struct ModuleRow {
  std::string b64;
  VUMO_ROW(ModuleRow) { return std::to_array<RowField<ModuleRow>>({{"b64", &ModuleRow::b64}}); }
};

struct RelationCountRow {
  int64_t n = 0;
  VUMO_ROW(RelationCountRow) { return std::to_array<RowField<RelationCountRow>>({{"n", &RelationCountRow::n}}); }
};

// ---- principal and presence records ------------------------------------------

using runtime::UserDbRecord;

template <>
struct RowTraits<UserDbRecord> {
  static constexpr std::string_view kName = "UserDbRecord";
  static auto fields() {
    return std::to_array<RowField<UserDbRecord>>({{"principal_id", &UserDbRecord::principal_id},
                                                  {"email", &UserDbRecord::email},
                                                  {"pw_hash", &UserDbRecord::pw_hash},
                                                  {"created_ms", &UserDbRecord::created_ms}});
  }
};

struct SessionDbRecord {
  std::string token_hash;
  std::string principal_kind;
  std::string principal_id;
  int64_t created_ms = 0;
  int64_t expires_ms = 0;
  int64_t epoch = 0;
  std::optional<std::string> role;
  std::optional<std::string> swarm;
  VUMO_ROW(SessionDbRecord) {
    return std::to_array<RowField<SessionDbRecord>>({{"token_hash", &SessionDbRecord::token_hash},
                                                     {"principal_kind", &SessionDbRecord::principal_kind},
                                                     {"principal_id", &SessionDbRecord::principal_id},
                                                     {"created_ms", &SessionDbRecord::created_ms},
                                                     {"expires_ms", &SessionDbRecord::expires_ms},
                                                     {"epoch", &SessionDbRecord::epoch},
                                                     {"role", &SessionDbRecord::role},
                                                     {"swarm", &SessionDbRecord::swarm}});
  }
};

struct MintDbRecord {
  std::string reference_hash;
  std::string principal_kind;
  std::string principal_id;
  std::optional<std::string> role;
  int64_t created_ms = 0;
  int64_t expires_ms = 0;
  int64_t epoch = 0;
  std::optional<std::string> swarm;
  VUMO_ROW(MintDbRecord) {
    return std::to_array<RowField<MintDbRecord>>({{"reference_hash", &MintDbRecord::reference_hash},
                                                  {"principal_kind", &MintDbRecord::principal_kind},
                                                  {"principal_id", &MintDbRecord::principal_id},
                                                  {"role", &MintDbRecord::role},
                                                  {"created_ms", &MintDbRecord::created_ms},
                                                  {"expires_ms", &MintDbRecord::expires_ms},
                                                  {"epoch", &MintDbRecord::epoch},
                                                  {"swarm", &MintDbRecord::swarm}});
  }
};

struct EpochDbRecord {
  std::string principal_id;
  int64_t epoch = 0;
  VUMO_ROW(EpochDbRecord) {
    return std::to_array<RowField<EpochDbRecord>>(
        {{"principal_id", &EpochDbRecord::principal_id}, {"epoch", &EpochDbRecord::epoch}});
  }
};

struct PresenceDbRecord {
  std::string label;
  double x = 0;
  double y = 0;
  int64_t cr = 0;
  int64_t cg = 0;
  int64_t cb = 0;
  int64_t updated_ms = 0;
  VUMO_ROW(PresenceDbRecord) {
    return std::to_array<RowField<PresenceDbRecord>>({{"label", &PresenceDbRecord::label},
                                                      {"x", &PresenceDbRecord::x},
                                                      {"y", &PresenceDbRecord::y},
                                                      {"cr", &PresenceDbRecord::cr},
                                                      {"cg", &PresenceDbRecord::cg},
                                                      {"cb", &PresenceDbRecord::cb},
                                                      {"updated_ms", &PresenceDbRecord::updated_ms}});
  }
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
  VUMO_ROW(UsageDbRecord) {
    return std::to_array<RowField<UsageDbRecord>>({{"agent_id", &UsageDbRecord::agent_id},
                                                   {"model", &UsageDbRecord::model},
                                                   {"input_tokens", &UsageDbRecord::input_tokens},
                                                   {"output_tokens", &UsageDbRecord::output_tokens},
                                                   {"cache_read", &UsageDbRecord::cache_read},
                                                   {"cache_write", &UsageDbRecord::cache_write},
                                                   {"cost_usd", &UsageDbRecord::cost_usd},
                                                   {"duration_ms", &UsageDbRecord::duration_ms},
                                                   {"ts", &UsageDbRecord::ts}});
  }
};

struct UsageSumRow {
  int64_t tokens = 0;
  double cost_usd = 0;
  int64_t turns = 0;
  VUMO_ROW(UsageSumRow) {
    return std::to_array<RowField<UsageSumRow>>(
        {{"tokens", &UsageSumRow::tokens}, {"cost_usd", &UsageSumRow::cost_usd}, {"turns", &UsageSumRow::turns}});
  }
};

struct ConversationRecord {
  std::string agent_id;
  std::string role;
  std::string text;
  std::string sender;
  std::string corr;
  int64_t ts = 0;
  int64_t ord = 0;
  VUMO_ROW(ConversationRecord) {
    return std::to_array<RowField<ConversationRecord>>({{"agent_id", &ConversationRecord::agent_id},
                                                        {"role", &ConversationRecord::role},
                                                        {"text", &ConversationRecord::text},
                                                        {"sender", &ConversationRecord::sender},
                                                        {"corr", &ConversationRecord::corr},
                                                        {"ts", &ConversationRecord::ts},
                                                        {"ord", &ConversationRecord::ord}});
  }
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
  VUMO_ROW(SummaryRecord) {
    return std::to_array<RowField<SummaryRecord>>({{"agent_id", &SummaryRecord::agent_id},
                                                   {"role", &SummaryRecord::role},
                                                   {"text", &SummaryRecord::text},
                                                   {"sender", &SummaryRecord::sender},
                                                   {"corr", &SummaryRecord::corr},
                                                   {"ts", &SummaryRecord::ts},
                                                   {"ord", &SummaryRecord::ord},
                                                   {"compacted_through", &SummaryRecord::compacted_through},
                                                   {"compacted_through_ts", &SummaryRecord::compacted_through_ts}});
  }
};

struct ConvTurnRow {
  std::string role;
  std::string text;
  std::string sender;
  int64_t ts = 0;
  int64_t ord = 0;
  VUMO_ROW(ConvTurnRow) {
    return std::to_array<RowField<ConvTurnRow>>({{"role", &ConvTurnRow::role},
                                                 {"text", &ConvTurnRow::text},
                                                 {"sender", &ConvTurnRow::sender},
                                                 {"ts", &ConvTurnRow::ts},
                                                 {"ord", &ConvTurnRow::ord}});
  }
};

struct SummaryRow {
  std::string text;
  int64_t compacted_through = 0;
  int64_t compacted_through_ts = 0;
  int64_t ts = 0;
  int64_t ord = 0;
  VUMO_ROW(SummaryRow) {
    return std::to_array<RowField<SummaryRow>>({{"text", &SummaryRow::text},
                                                {"compacted_through", &SummaryRow::compacted_through},
                                                {"compacted_through_ts", &SummaryRow::compacted_through_ts},
                                                {"ts", &SummaryRow::ts},
                                                {"ord", &SummaryRow::ord}});
  }
};

struct WatermarkRow {
  int64_t ts = 0;
  int64_t ord = 0;
  VUMO_ROW(WatermarkRow) {
    return std::to_array<RowField<WatermarkRow>>({{"ts", &WatermarkRow::ts}, {"ord", &WatermarkRow::ord}});
  }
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
  VUMO_ROW(MailboxRecord) {
    return std::to_array<RowField<MailboxRecord>>({{"agent_id", &MailboxRecord::agent_id},
                                                   {"msg_id", &MailboxRecord::msg_id},
                                                   {"sender", &MailboxRecord::sender},
                                                   {"content", &MailboxRecord::content},
                                                   {"corr", &MailboxRecord::corr},
                                                   {"ord", &MailboxRecord::ord},
                                                   {"enqueued_ts", &MailboxRecord::enqueued_ts},
                                                   {"delivered_ts", &MailboxRecord::delivered_ts},
                                                   {"acked", &MailboxRecord::acked}});
  }
};

struct MailboxAckRow {
  int64_t acked = 0;
  VUMO_ROW(MailboxAckRow) { return std::to_array<RowField<MailboxAckRow>>({{"acked", &MailboxAckRow::acked}}); }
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
  VUMO_ROW(AgentStreamRecord) {
    return std::to_array<RowField<AgentStreamRecord>>({{"agent_id", &AgentStreamRecord::agent_id},
                                                       {"session_id", &AgentStreamRecord::session_id},
                                                       {"turn_id", &AgentStreamRecord::turn_id},
                                                       {"seq", &AgentStreamRecord::seq},
                                                       {"ord", &AgentStreamRecord::ord},
                                                       {"event", &AgentStreamRecord::event},
                                                       {"ts", &AgentStreamRecord::ts},
                                                       {"offset", &AgentStreamRecord::offset}});
  }
};

struct AgedPartition {
  std::string agent_id;
  std::string session_id;
  int64_t n = 0;
  VUMO_ROW(AgedPartition) {
    return std::to_array<RowField<AgedPartition>>({{"agent_id", &AgedPartition::agent_id},
                                                   {"session_id", &AgedPartition::session_id},
                                                   {"n", &AgedPartition::n}});
  }
};

#undef VUMO_ROW

// ---- conversions ---------------------------------------------------------------

namespace row_detail {
// "a text", "an integer", ... of a JSON value, and whether it fits the member.
std::string describe(const nlohmann::json* v);
base::Result<void> read_member(const nlohmann::json* v, std::string* out);
base::Result<void> read_member(const nlohmann::json* v, int64_t* out);
base::Result<void> read_member(const nlohmann::json* v, double* out);
base::Result<void> read_member(const nlohmann::json* v, std::optional<std::string>* out);
base::Result<void> read_member(const nlohmann::json* v, std::optional<int64_t>* out);
}  // namespace row_detail

template <class R>
base::Result<R> from_object(const nlohmann::json& value) {
  if (!value.is_object()) {
    return base::Err("Expected an object, got {}", row_detail::describe(&value));
  }
  R rec{};
  for (const auto& f : RowTraits<R>::fields()) {
    auto it = value.find(f.name);
    const nlohmann::json* v = it == value.end() ? nullptr : &*it;
    auto r = std::visit([&](auto m) { return row_detail::read_member(v, &(rec.*m)); }, f.member);
    if (!r) return base::Err("Failed to deserialize field '{}' on type '{}': {}", f.name, RowTraits<R>::kName, r.error());
  }
  return rec;
}

template <class R>
nlohmann::json to_object(const R& rec) {
  nlohmann::json o = nlohmann::json::object();
  for (const auto& f : RowTraits<R>::fields()) {
    std::visit(
        [&](auto m) {
          const auto& v = rec.*m;
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::optional<std::string>> || std::is_same_v<V, std::optional<int64_t>>) {
            if (v) o[std::string(f.name)] = *v;
          } else {
            o[std::string(f.name)] = v;
          }
        },
        f.member);
  }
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
