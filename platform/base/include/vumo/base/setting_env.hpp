#pragma once
// Settings the environment gives under two prefixes. jaxo is the name on
// disk, in settings and on the wire, so JAXO_<NAME> is read first; VUMO_<NAME>
// (the code's name, which older set-ups use) is the fallback. A variable that
// is unset, empty or only white space counts as absent, so an empty JAXO_
// variable never hides the VUMO_ one. The value is handed back as it stands.

#include <optional>
#include <string>
#include <string_view>

namespace vumo::base {

// `name` without its prefix: setting_env("DATA_DIR") reads JAXO_DATA_DIR,
// then VUMO_DATA_DIR.
std::optional<std::string> setting_env(std::string_view name);

}  // namespace vumo::base
