#pragma once
// Small JSON documents other parts of the system write and the client reads:
// the update manifest, what a belt carrier or lab holds, a chest's sealed
// inventory, and the client's own transcript read positions.
//
// Reading rules (the strict record reader): members not listed are ignored;
// a listed member twice, a missing required member or a member of the wrong
// type is an error; an optional member may be null (absent); a record may
// also be an array of its members in order. One bad record fails the whole
// document.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/result.hpp"
#include "vumo/core/strict_read.hpp"
#include "vumo/fields/fields.hpp"

namespace vumo::gui::common {

// A JSON object of records by key; a key given twice is refused.
template <class V>
struct RecordMapCodec {
  template <class View>
  static core::StrictStep read_strict(const View& j, std::map<std::string, V>& out) {
    if (!j.is_object()) return core::StrictFailure{core::invalid_type(j.describe(), "a map"), j.pos()};
    std::map<std::string, V> read;
    for (size_t i = 0; i < j.size(); ++i) {
      std::string key(j.key(i));
      if (read.contains(key)) return core::StrictFailure{core::duplicate_field(key), j.key_pos(i)};
      auto value = core::read_strict<V>(j.member(i));
      if (!value) return core::StrictFailure{value.error(), std::nullopt};
      read.emplace(std::move(key), std::move(*value));
    }
    out = std::move(read);
    return core::StrictStep{};
  }
};

struct UpdateArtifact {
  static constexpr std::string_view kName = "UpdateArtifact";
  std::string url;
  VUMO_FIELDS(v("url", url);)
};

struct Manifest {
  static constexpr std::string_view kName = "Manifest";
  std::string version;
  std::optional<uint64_t> min_protocol;
  std::optional<uint64_t> max_protocol;
  std::map<std::string, UpdateArtifact> artifacts;
  VUMO_FIELDS(v("version", version); v("min_protocol", min_protocol); v("max_protocol", max_protocol);
              v("artifacts", artifacts, fields::defaulted<RecordMapCodec<UpdateArtifact>>());)
};

struct HeldPkg {
  static constexpr std::string_view kName = "HeldPkg";
  std::string item_id;
  nlohmann::json payload;  // any value; null when absent
  bool leased = false;
  VUMO_FIELDS(v("item_id", item_id); v("payload", payload, fields::defaulted());
              v("leased", leased, fields::defaulted());)
};

struct EvalStampView {
  static constexpr std::string_view kName = "EvalStampView";
  std::string disposition;
  std::optional<float> scalar;
  VUMO_FIELDS(v("disposition", disposition); v("scalar", scalar);)
};

struct HeldDoc {
  static constexpr std::string_view kName = "HeldDoc";
  std::optional<std::string> role;
  std::optional<HeldPkg> held;
  std::optional<EvalStampView> eval;
  VUMO_FIELDS(v("role", role); v("held", held); v("eval", eval);)
};

struct InvItem {
  static constexpr std::string_view kName = "InvItem";
  std::string item_id;
  std::string ikey_short;
  uint64_t sealed_at_ms = 0;
  nlohmann::json payload;
  VUMO_FIELDS(v("item_id", item_id); v("ikey_short", ikey_short, fields::defaulted());
              v("sealed_at_ms", sealed_at_ms, fields::defaulted()); v("payload", payload, fields::defaulted());)
};

struct Inv {
  static constexpr std::string_view kName = "Inv";
  uint32_t v = 0;
  uint32_t cap = 0;
  std::vector<InvItem> items;
  bool truncated = false;  // the writer left out the oldest payloads
  VUMO_FIELDS(v("v", this->v, fields::defaulted()); v("cap", cap, fields::defaulted());
              v("items", items, fields::defaulted()); v("truncated", truncated, fields::defaulted());)
};

// One entry of "transcript-checkpoints.json".
struct Checkpoint {
  static constexpr std::string_view kName = "Checkpoint";
  std::string file;
  uint64_t offset = 0;
  VUMO_FIELDS(v("file", file); v("offset", offset);)
};
using CheckpointMap = std::map<std::string, Checkpoint>;

base::Result<Manifest> read_manifest(std::string_view text);

}  // namespace vumo::gui::common
