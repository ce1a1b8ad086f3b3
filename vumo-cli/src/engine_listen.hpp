#pragma once
// Where the local engine of a data directory really listens.
//
//   auto local = local_engine_address(dir, config);   // probes, never fails
//   if (!local.answers) explain(local);              // nothing at that address
//   http_send({.url = local.url + "/api/v1/agents", ...});
//
// A running engine records the addresses it bound in engine-listen.toml
// beside config.toml (pid, webhook_bind, ...). config.toml's webhook_bind is
// only the operator's setting: an engine started with VUMO_WEBHOOK_BIND, or
// with port 0, listens elsewhere, and another engine may hold the address
// config.toml names. So the record wins when it is live, and either address
// is used only after something answered GET /healthz there.
//
// Promises: read-only (nothing in the data directory is written); a record
// that does not parse, names a process that is gone, or where nothing
// answers counts as absent; a wildcard bind (0.0.0.0, [::]) is reached over
// loopback.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace vumo::cli {

inline constexpr std::string_view kListenFileName = "engine-listen.toml";

// The record's base URL ("http://" + webhook_bind) when the record in `dir`
// is live: it parses, its pid is a running process and its address answers.
std::optional<std::string> live_listen_url(const std::filesystem::path& dir);

// Whether anything answers GET {url}/healthz with an HTTP reply (any status:
// an engine still starting answers 503).
bool engine_answers(std::string_view url);

struct LocalAddress {
  enum class Source { kListenFile, kConfig, kDefault };
  std::string url;  // no trailing "/"
  Source source = Source::kDefault;
  bool answers = false;  // never probed off this machine: false there
};

// The live record's address, else config.toml's webhook_bind, else
// 127.0.0.1:7777; `answers` says whether the chosen one answered.
LocalAddress local_engine_address(const std::filesystem::path& dir, const toml::table& config);

// local_engine_address's URL for the data directory and its config.toml,
// whether or not it answered (a verb's own request then says so).
std::string local_engine_url();

}  // namespace vumo::cli
