#pragma once
// The operator's hosted boxes: the base URLs of the engines the control plane
// runs for the operator, as its organisation and swarm listing gave them.
// Only these engines are handed the operator's control-plane token; the list
// is empty until a listing fills it (the organisation switcher's load, at
// sign-in and on every refresh), and then no engine receives the token. A
// sign-out empties it.
// Process-wide and safe to read and replace from any thread.

#include <string>
#include <vector>

namespace vumo::gui::account {

// Replaces the whole list.
void set_hosted_boxes(std::vector<std::string> urls);
// A copy of the list as last set.
std::vector<std::string> hosted_boxes();

}  // namespace vumo::gui::account
