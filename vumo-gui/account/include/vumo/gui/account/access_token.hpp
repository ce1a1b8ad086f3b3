#pragma once
// The process-wide holder of the signed-in operator's control-plane access
// token.
//
// The holder is written by the sign-in systems (a sign-in, every refresh)
// and emptied by sign_out; every thread reads copies of it. Its lock is
// held only for the copy or the replacement. When an access under the lock
// fails, the holder counts as poisoned: from then on writers drop their
// value and readers see none, and the client runs on signed out.

#include <optional>
#include <string>

namespace vumo::gui::account {

std::optional<std::string> current_access_token();
// None empties the holder.
void set_current_access_token(std::optional<std::string> token);

}  // namespace vumo::gui::account
