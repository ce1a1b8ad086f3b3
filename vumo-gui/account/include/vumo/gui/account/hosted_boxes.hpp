#pragma once
// The operator's hosted boxes: the base URLs of the engines the control plane
// runs for the operator, as its organisation and swarm listing gave them.
// Only these engines are handed the operator's control-plane token; the list
// is empty until a listing fills it (the organisation switcher's load, at
// sign-in and on every refresh), and then no engine receives the token. A
// sign-out empties it.
//
// World resource. Copies share one list, so the connect worker handed a copy
// reads the list as it stands when it asks; safe to read and replace from
// any thread.
//
//   auto& boxes = world.init_resource<HostedBoxes>();
//   boxes.set(hosted_box_urls(swarms));            // on the main thread
//   spawn_worker("gui-connect", [boxes](std::stop_token) { boxes.get(); });

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vumo::gui::account {

class HostedBoxes {
 public:
  // Replaces the whole list.
  void set(std::vector<std::string> urls);
  // A copy of the list as last set.
  std::vector<std::string> get() const;

 private:
  struct Shared {
    std::mutex mu;
    std::vector<std::string> urls;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vumo::gui::account
