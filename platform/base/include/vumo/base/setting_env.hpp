#pragma once
// Settings the environment gives under two prefixes. jaxo is the name on
// disk, in settings and on the wire, so JAXO_<NAME> is read first and
// VUMO_<NAME> (the code's name, which older set-ups use) is the fallback;
// the log folder alone keeps its older order, VUMO_LOG_DIR first. A variable
// that is unset, empty or only white space counts as absent, so an empty
// variable never hides the other one. The value is handed back as it stands.

#include <optional>
#include <string>
#include <string_view>

namespace vumo::base {

enum class PrefixOrder { kJaxoFirst, kVumoFirst };

// `name` without its prefix: setting_env("DATA_DIR") reads JAXO_DATA_DIR,
// then VUMO_DATA_DIR; setting_env("LOG_DIR", PrefixOrder::kVumoFirst) reads
// VUMO_LOG_DIR, then JAXO_LOG_DIR.
std::optional<std::string> setting_env(std::string_view name, PrefixOrder order = PrefixOrder::kJaxoFirst);

}  // namespace vumo::base
