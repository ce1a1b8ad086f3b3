#pragma once
// Helpers shared by the ES journal tests: sample packages and records, the
// array form of a record, and a random filler driven by the field lists.
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/core/es/es_record.hpp"
#include "vumo/core/workflow_envelope.hpp"
#include "vumo/core/workflow_envelope_fields.hpp"

namespace vumo::core::es::es_test {

inline Envelope envelope(std::string item_id, uint64_t enqueued_at_ms = 10) {
  Envelope e;
  e.item_id = std::move(item_id);
  e.kind = Kind::Event;
  e.lineage = Lineage{"wf", TickId{"loop-1", 1}, 0, "loop-1"};
  e.ikey = digest_ikey("wf", e.lineage.tick_id, 0);
  e.payload = nlohmann::json{{"n", 1}};
  e.enqueued_at_ms = enqueued_at_ms;
  return e;
}

inline TraceRecord step(std::string action, std::string node, uint64_t ts_ms) {
  return TraceRecord{TraceActor::EngineTimer, std::move(action), std::move(node), ts_ms};
}

// A record of each variant with every field set to something plain.
inline EsRecord sample_of(size_t index);

// The record's value form as an object.
inline nlohmann::json value_of(const EsRecord& r) { return es_record_to_json_value(r); }

// The record's array form: the tag, then the fields in declaration order.
inline nlohmann::json array_of(const EsRecord& r) {
  std::string text;
  write_es_record_json(r, text);
  auto ordered = nlohmann::ordered_json::parse(text);
  nlohmann::json out = nlohmann::json::array();
  for (auto it = ordered.begin(); it != ordered.end(); ++it) out.push_back(nlohmann::json(it.value()));
  return out;
}

// Random values by type, walking the field lists.
class Filler {
 public:
  explicit Filler(uint32_t seed) : rng_(seed) {}

  template <class T>
  void fill(T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
      v = text();
    } else if constexpr (std::is_same_v<T, bool>) {
      v = pick(2) == 1;
    } else if constexpr (std::is_integral_v<T>) {
      std::uniform_int_distribution<int64_t> small(0, 3);
      switch (small(rng_)) {
        case 0:
          v = std::numeric_limits<T>::max();
          break;
        case 1:
          v = std::numeric_limits<T>::min();
          break;
        default:
          v = static_cast<T>(std::uniform_int_distribution<uint64_t>()(rng_));
          break;
      }
    } else if constexpr (std::is_same_v<T, float>) {
      float f;
      do {
        uint32_t bits = std::uniform_int_distribution<uint32_t>()(rng_);
        std::memcpy(&f, &bits, sizeof f);
      } while (!std::isfinite(f));
      v = f;
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
      v = json(2);
    } else if constexpr (fields::IsOptional<T>::value) {
      if (pick(3) == 0) {
        v.reset();
      } else {
        typename T::value_type inner{};
        fill(inner);
        v = std::move(inner);
      }
    } else if constexpr (std::is_same_v<T, IKey>) {
      for (auto& b : v) b = static_cast<uint8_t>(pick(256));
    } else if constexpr (std::is_same_v<T, GridCell>) {
      fill(v.x);
      fill(v.y);
    } else if constexpr (fields::IsVector<T>::value) {
      v.clear();
      const size_t n = pick(3);
      for (size_t i = 0; i < n; ++i) {
        typename T::value_type e{};
        fill(e);
        v.push_back(std::move(e));
      }
    } else if constexpr (std::is_enum_v<T>) {
      v = static_cast<T>(pick(enum_names(RecordTag<T>{}).size()));
    } else if constexpr (fields::Record<T>) {
      fields::visit(v, [&](std::string_view, auto& field, const auto&) { fill(field); });
    } else {
      static_assert(sizeof(T) == 0, "no filler for this type");
    }
  }

  template <size_t I = 0>
  EsRecord record(size_t index) {
    if constexpr (I == kEsRecordVariants) {
      return EsRecord{};
    } else {
      if (index != I) return record<I + 1>(index);
      std::variant_alternative_t<I, EsRecord> r{};
      fill(r);
      return EsRecord(std::in_place_index<I>, std::move(r));
    }
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  std::string text() {
    static const char* const kPieces[] = {"a", "belt-1", "\"", "\\", "\n", "é", "☃", "𝄞", " ", "\x01", "key"};
    std::string out;
    const size_t n = pick(5);
    for (size_t i = 0; i < n; ++i) out += kPieces[pick(std::size(kPieces))];
    return out;
  }
  nlohmann::json json(int depth) {
    switch (pick(depth > 0 ? 7 : 5)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 1;
      case 2:
        return static_cast<int64_t>(std::uniform_int_distribution<int64_t>()(rng_));
      case 3:
        return 0.5 * static_cast<double>(pick(1000));
      case 4:
        return text();
      case 5: {
        nlohmann::json a = nlohmann::json::array();
        for (size_t i = pick(3); i > 0; --i) a.push_back(json(depth - 1));
        return a;
      }
      default: {
        nlohmann::json o = nlohmann::json::object();
        for (size_t i = pick(3); i > 0; --i) o[text()] = json(depth - 1);
        return o;
      }
    }
  }
  std::mt19937 rng_;
};

inline EsRecord sample_of(size_t index) {
  // A fixed seed per variant: the same sample every run.
  return Filler(static_cast<uint32_t>(1000 + index)).record(index);
}

}  // namespace vumo::core::es::es_test
