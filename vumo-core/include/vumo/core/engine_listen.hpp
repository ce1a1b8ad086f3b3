#pragma once
// EngineListen: the record of `engine-listen.toml` beside `config.toml` in a
// data directory, the addresses a running engine actually listens on (the
// real port when a setting asked for port 0). The engine rewrites it at
// each start once its HTTP listener is bound and removes it at a clean stop;
// config.toml stays the operator's settings and never learns of an override.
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
//    `media_bind` only while the relay is bound.
//  - A file that parses says nothing about whether its engine still runs: a
//    reader takes it as absent unless `pid` is a live process and
//    GET http://{webhook_bind}/healthz answers there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/core/data_dir.hpp"
#include "vumo/core/record.hpp"

namespace vumo::core {

inline constexpr const char* kEngineListenFile = "engine-listen.toml";

struct EngineListen {
  int64_t pid = 0;
  std::string webhook_bind;
  std::string engine_bind;
  std::optional<std::string> media_bind;

  bool operator==(const EngineListen&) const = default;
};

VUMO_FIELDS_OF(EngineListen, r,
               v("pid", r.pid, fields::required());
               v("webhook_bind", r.webhook_bind, fields::required());
               v("engine_bind", r.engine_bind, fields::required());
               v("media_bind", r.media_bind);)

// The file's text: the comment line, then the record.
Result<std::string> serialize_engine_listen(const EngineListen& listen);
Result<EngineListen> parse_engine_listen(std::string_view text);

// {data dir}/engine-listen.toml
std::filesystem::path engine_listen_path(const std::filesystem::path& data_dir);
inline std::filesystem::path engine_listen_path(const DataDir& dir) { return engine_listen_path(dir.root); }

}  // namespace vumo::core
