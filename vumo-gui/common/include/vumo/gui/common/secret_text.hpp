#pragma once
// Texts that held a secret (a password, a vault value) are overwritten
// before they are let go, so the value does not outlive its use in a freed
// buffer.

#include <string>

namespace vumo::gui::common {

// Overwrites the bytes the text occupies, then empties it.
void wipe_secret(std::string& value);

}  // namespace vumo::gui::common
