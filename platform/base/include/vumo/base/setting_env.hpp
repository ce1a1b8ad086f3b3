#pragma once
// The one reader of the process environment for the engine side: every
// setting, path variable and flag the engine's libraries take from the
// environment is read here, by name, and nowhere else.
//
// Settings under two prefixes: jaxo is the name on disk, in settings and on
// the wire, so JAXO_<NAME> is read first and VUMO_<NAME> (the code's name,
// which older set-ups use) is the fallback; the log folder alone keeps its
// older order, VUMO_LOG_DIR first. A variable that is unset, empty or only
// white space counts as absent, so an empty variable never hides the other
// one. The value is handed back as it stands.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vumo::base {

// The variable as it stands: none when unset, the empty text when set empty.
std::optional<std::string> env_raw(std::string_view name);

// As env_raw, but a value that is not valid UTF-8 counts as unset (the rule
// of every documented setting).
std::optional<std::string> env_text(std::string_view name);

// An environment lookup by name, so that a reader of settings can be handed
// a table in tests instead of the process environment.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// env_text as an EnvLookup.
EnvLookup process_env();

enum class PrefixOrder { kJaxoFirst, kVumoFirst };

// `name` without its prefix: setting_env("DATA_DIR") reads JAXO_DATA_DIR,
// then VUMO_DATA_DIR; setting_env("LOG_DIR", PrefixOrder::kVumoFirst) reads
// VUMO_LOG_DIR, then JAXO_LOG_DIR.
std::optional<std::string> setting_env(std::string_view name, PrefixOrder order = PrefixOrder::kJaxoFirst);

}  // namespace vumo::base
