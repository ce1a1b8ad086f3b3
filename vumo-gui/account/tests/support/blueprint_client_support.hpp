#pragma once
// What the blueprint tests share: a signed-in access token for the test's
// life, and draining a client's events until a condition holds.
#include <chrono>
#include <thread>

#include "vumo/gui/account/blueprints.hpp"
#include "vumo/gui/account/token_client.hpp"

namespace vumo::gui::testing {

struct SignedIn {
  SignedIn() { account::set_current_access_token("tok-1"); }
  ~SignedIn() { account::set_current_access_token(std::nullopt); }
};

// Drains the client's events until `done` holds (10 s at most).
template <class Done>
bool drain_until(account::BlueprintClient& c, Done done) {
  for (int i = 0; i < 1000; ++i) {
    account::drain_blueprint_events(c);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace vumo::gui::testing
