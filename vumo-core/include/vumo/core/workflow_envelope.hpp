#pragma once
// Records that travel with every work item of the workflow layer: the item
// envelope, its lineage, the answer of a put and a judge's verdict, plus the
// idempotency key derived from a lineage.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/result.hpp"

namespace vumo::core {

using IKey = std::array<uint8_t, 32>;

enum class PutStatus : uint8_t { Written = 0, Duplicate };
enum class Kind : uint8_t { Event = 0, Action, Error };
// A judge's verdict: on a stamped item and in the lab verdict command alike.
enum class EvalDisposition : uint8_t { Approve = 0, Reject };
constexpr std::array<std::string_view, 2> enum_names(EvalDisposition) { return {"Approve", "Reject"}; }

struct PutResult {
  PutStatus status = PutStatus::Written;
  uint64_t version = 0;
  IKey ikey{};
  bool operator==(const PutResult&) const = default;
};

struct TickId {
  std::string trigger_id;
  uint64_t seq = 0;
  bool operator==(const TickId&) const = default;
};

struct Lineage {
  std::string workflow_id;
  TickId tick_id;
  uint32_t step_seq = 0;
  std::string source_node_id;  // takes no part in the idempotency key
  bool operator==(const Lineage&) const = default;
};

struct EvalStamp {
  EvalDisposition disposition = EvalDisposition::Approve;
  std::optional<float> scalar;  // a non-finite value is written as null
  bool operator==(const EvalStamp&) const = default;
};

struct Envelope {
  std::string item_id;
  Kind kind = Kind::Event;
  Lineage lineage;
  IKey ikey{};
  nlohmann::json payload;  // any value, null included
  uint64_t enqueued_at_ms = 0;
  std::vector<std::string> parent_ids;
  std::optional<EvalStamp> eval;
  bool operator==(const Envelope&) const = default;
};

// SHA-256 over length-prefixed workflow id and trigger id, then the
// width-prefixed seq and step, all little-endian.
IKey digest_ikey(const std::string& workflow_id, const TickId& tick, uint32_t step_seq);

// Compact JSON text, members in declaration order.
std::string write_json_text(const PutResult& v);
std::string write_json_text(const TickId& v);
std::string write_json_text(const Lineage& v);
std::string write_json_text(const EvalStamp& v);
std::string write_json_text(const Envelope& v);

// In-memory JSON values (members sorted by key, floats widened to double).
nlohmann::json to_json_value(const PutResult& v);
nlohmann::json to_json_value(const TickId& v);
nlohmann::json to_json_value(const Lineage& v);
nlohmann::json to_json_value(const EvalStamp& v);
nlohmann::json to_json_value(const Envelope& v);

// Readers from JSON values; members in any order, unknown members ignored.
base::Result<PutResult> read_put_result(const nlohmann::json& j);
base::Result<TickId> read_tick_id(const nlohmann::json& j);
base::Result<Lineage> read_lineage(const nlohmann::json& j);
base::Result<EvalStamp> read_eval_stamp(const nlohmann::json& j);
base::Result<Envelope> read_envelope(const nlohmann::json& j);
// Parses the text first.
base::Result<Envelope> read_envelope_text(const std::string& text);

}  // namespace vumo::core
