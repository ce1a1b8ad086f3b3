#pragma once
// EngineListen: the record of `engine-listen.toml` beside config.toml in a
// data directory, the addresses a running engine actually listens on (the
// real ports where a setting asked for port 0). config.toml holds what the
// operator asked for; this file holds what one engine process got, so a
// client finds the engine an environment override moved elsewhere.
//
//   # The addresses this vumo-engine listens on; rewritten at each start, removed at a clean stop.
//   pid = 4242
//   webhook_bind = "127.0.0.1:17777"
//   engine_bind = "127.0.0.1:5000"
//   media_bind = "127.0.0.1:4443"
//
// Promises:
//  - serialize_engine_listen writes the comment line, then the keys in this
//    order, texts as TOML basic strings (the config.toml writer's style);
//    `engine_bind` and `media_bind` only while those listeners are bound.
//  - Written whole or not at all (a temporary file renamed over it),
//    owner-only (0600); removed only by the engine whose pid it names.
//  - A file that parses says nothing about whether its engine still runs: a
//    reader takes it as absent unless `pid` is a live process and
//    GET http://{webhook_bind}/healthz answers there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/core/record.hpp"

namespace vumo::core {

inline constexpr std::string_view kEngineListenFile = "engine-listen.toml";

struct EngineListen {
  int64_t pid = 0;
  std::string webhook_bind;
  std::optional<std::string> engine_bind;  // none while the link listener is not bound
  std::optional<std::string> media_bind;   // none while the media relay is not bound

  bool operator==(const EngineListen&) const = default;
};

VUMO_FIELDS_OF(EngineListen, r, v("pid", r.pid, fields::required());
               v("webhook_bind", r.webhook_bind, fields::required()); v("engine_bind", r.engine_bind);
               v("media_bind", r.media_bind);)

// {data dir}/engine-listen.toml
std::filesystem::path engine_listen_path(const std::filesystem::path& data_dir);
inline std::filesystem::path engine_listen_path(const DataDir& dir) { return engine_listen_path(dir.root); }

// The file's text: its comment line, then the record's keys in declaration order.
Result<std::string> serialize_engine_listen(const EngineListen& listen);
Result<EngineListen> parse_engine_listen(std::string_view text);

// Replaces the file (atomically, 0600). Error: "Failed to write {path}: {cause}".
Result<void> write_engine_listen(const DataDir& dir, const EngineListen& listen);
// What GET /healthz begins with while the engine's store refuses writes
// (a full disk): the engine is up and reads, so it still answers 200.
inline constexpr std::string_view kHealthDegradedPrefix = "degraded: ";

// Whether a /healthz answer says the engine is up: 200 with "ok", or with a
// text beginning kHealthDegradedPrefix (surrounding blanks aside).
bool health_answer_says_up(int status, std::string_view body);

// Removes the file when it names `pid`; true when it did. A file of another
// engine, one that does not parse and a missing one are left as they are.
bool remove_engine_listen(const DataDir& dir, int64_t pid);

}  // namespace vumo::core
