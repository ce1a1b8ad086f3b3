#pragma once
// The holder of the signed-in operator's control-plane access token.
//
// World resource. The sign-in systems write it (a sign-in, every refresh)
// and sign_out empties it; copies share one holder, so a worker handed a
// copy reads the token as it stands when it asks. Its lock is held only for
// the copy or the replacement. When an access under the lock fails, the
// holder counts as poisoned: from then on writers drop their value and
// readers see none, and the client runs on signed out.
//
//   auto& token = world.init_resource<AccessToken>();
//   token.set(session.access_jwt);
//   spawn_worker("gui-cp", [token](std::stop_token) { if (auto jwt = token.get()) ...; });

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vumo::gui::account {

class AccessToken {
 public:
  std::optional<std::string> get() const;
  // None empties the holder.
  void set(std::optional<std::string> token);

 private:
  struct Holder {
    std::mutex mu;
    std::optional<std::string> token;
    bool poisoned = false;
  };
  std::shared_ptr<Holder> holder_ = std::make_shared<Holder>();
};

}  // namespace vumo::gui::account
