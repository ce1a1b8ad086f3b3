#pragma once
// What the blueprint tests share: a signed-in operator's token holder for
// the clients of a test, and draining a client's events until a condition
// holds.
#include <chrono>
#include <thread>

#include "vumo/gui/account/blueprints.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "wait_until.hpp"

namespace vumo::gui::testing {

// A client handed `token` (c.access_token = in.token) is signed in as "tok-1".
struct SignedIn {
  SignedIn() { token.set("tok-1"); }
  account::AccessToken token;
};

// Drains the client's events until `done` holds (10 s at most).
template <class Done>
bool drain_until(account::BlueprintClient& c, Done done) {
  return vumo::testing::wait_until(
      [&] {
        account::drain_blueprint_events(c);
        return done();
      },
      std::chrono::seconds(10));
}

}  // namespace vumo::gui::testing
