#pragma once
// What the engine-facing verbs share: finding the engine, sending one request
// with the common headers, and reading files whole.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine_json.hpp"
#include "vumo/base/result.hpp"
#include "vumo/cli/console.hpp"
#include "vumo/cli/http_client.hpp"
#include "vumo/cli/target.hpp"

namespace vumo::cli {

// The resolved target, else the local engine of config.toml, passed through
// the reachability check (which may re-resolve it or end the verb).
Step<UrlBearer> engine_for_verb(Cli& cli);

// A request to the engine with "Authorization" and, inside an agent session,
// "x-vumo-agent".
HttpRequest engine_request(std::string method, const UrlBearer& engine, std::string_view path);

// A data key as URL path segments: each "/"-separated part percent-encoded,
// the "/" between them kept, so "?" or "#" in a key cannot leave the path.
std::string encode_key_path(std::string_view key);

// The words joined with `separator`.
std::string join_words(const std::vector<std::string>& words, std::string_view separator, size_t from = 0);

// The file's bytes; the error is the system's text for the failure.
base::Result<std::string> read_file_bytes(const std::filesystem::path& path);

// terminal_safe line by line: the line breaks stay, every other control
// character is escaped.
std::string terminal_safe_lines(std::string_view text);

// Text as Unicode scalar values (invalid UTF-8 read as U+FFFD).
std::u32string decode_utf8(std::string_view text);
// Unicode classes and simple lower-case mapping of glibc's C.UTF-8, whatever
// the process locale is.
bool is_alphanumeric(char32_t c);
char32_t simple_lower(char32_t c);
std::string unicode_lower(std::string_view text);

}  // namespace vumo::cli
