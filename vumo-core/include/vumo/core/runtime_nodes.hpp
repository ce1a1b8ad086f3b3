#pragma once
// Persisted settings of the loader-type nodes (timer loaders, HTTP fetch
// loaders, webhook loaders, retired prompt loaders) and the two enumerations
// they use. Each record names its node by `node_id`.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/core/record.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/protocol/direction.hpp"

namespace vumo::core {

// Up 0, Down 1, Left 2, Right 3. Not interchangeable with PipeDir.
using Direction = protocol::Direction;

constexpr std::array<std::string_view, 4> enum_names(RecordTag<Direction>) { return protocol::kDirectionNames; }

// Get 0 .. Head 5, the same index on the wire and in the snapshot.
using HttpMethod = protocol::HttpMethod;

constexpr std::array<std::string_view, 6> enum_names(RecordTag<HttpMethod>) {
  return protocol::enum_names(HttpMethod{});
}

// Name to index, exact and case-sensitive; the error lists the variants.
Result<Direction> visit_direction_variant(std::string_view name);
Result<HttpMethod> visit_http_method_variant(std::string_view name);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct LoaderSnapshot {
  std::string node_id;
  uint64_t interval_ms = 0;
  std::string payload;
  Direction orientation = Direction::Up;
  bool enabled = true;
  std::optional<std::string> schedule;  // duration text; wins over interval_ms when readable

  bool operator==(const LoaderSnapshot&) const = default;
};

struct HttpFetchSnapshot {
  std::string node_id;
  HttpMethod method = HttpMethod::Get;
  std::string url;
  HttpHeaders headers;  // in order; a name may repeat
  std::string body;
  uint64_t interval_ms = 0;
  Direction orientation = Direction::Up;
  bool enabled = true;

  bool operator==(const HttpFetchSnapshot&) const = default;
};

struct WebhookSnapshot {
  std::string node_id;
  std::string path;
  std::optional<std::string> secret;
  std::vector<HttpMethod> methods;
  Direction orientation = Direction::Up;
  bool enabled = true;

  bool operator==(const WebhookSnapshot&) const = default;
};

struct PromptLoaderSnapshot {
  std::string node_id;
  std::string template_text;  // key "template"
  Direction orientation = Direction::Up;

  bool operator==(const PromptLoaderSnapshot&) const = default;
};

// Key to field index in declaration order; any other key gives the field
// count ("ignore").
size_t visit_loader_snapshot_field(std::string_view key);
size_t visit_http_fetch_snapshot_field(std::string_view key);
size_t visit_webhook_snapshot_field(std::string_view key);

// Readers from a TOML value: a table keyed by field name or the array form.
Result<LoaderSnapshot> read_loader_snapshot_toml(const toml::node& value, ReadContext& cx);
Result<HttpFetchSnapshot> read_http_fetch_snapshot_toml(const toml::node& value, ReadContext& cx);
Result<WebhookSnapshot> read_webhook_snapshot_toml(const toml::node& value, ReadContext& cx);
Result<PromptLoaderSnapshot> read_prompt_loader_snapshot_toml(const toml::node& value, ReadContext& cx);
Result<Direction> read_direction_value_toml(const toml::node& value, ReadContext& cx);

// Writers of the record as a table where the writer stands, keys in
// declaration order; fail only for an interval beyond the signed 64-bit range.
Result<void> write_loader_snapshot_toml(TomlWriter& w, const LoaderSnapshot& rec);
Result<void> write_http_fetch_snapshot_toml(TomlWriter& w, const HttpFetchSnapshot& rec);
Result<void> write_webhook_snapshot_toml(TomlWriter& w, const WebhookSnapshot& rec);
Result<void> write_prompt_loader_snapshot_toml(TomlWriter& w, const PromptLoaderSnapshot& rec);

// The interval a loader runs with: its schedule text when that reads as a
// duration (zero included), else interval_ms. Never fails.
uint64_t loader_interval_ms(const LoaderSnapshot& loader);

}  // namespace vumo::core
