#pragma once
// A world resource's inbox: the sender its workers are handed copies of and
// the receiver its systems drain each frame. The receiver sits in a shared
// box so the resource holding the inbox stays copyable.
//
//   struct Updater : common::Inbox<PendingUpdate> { ... };
//   spawn_worker("gui-update", [tx = updater.tx](std::stop_token) { tx.send(...); });
//   for (auto& update : updater.rx->drain()) ...

#include <memory>
#include <utility>

#include "vumo/base/channel.hpp"

namespace vumo::gui::common {

template <class T>
struct Inbox {
  Inbox() {
    auto [sender, receiver] = base::make_channel<T>();
    tx = std::move(sender);
    rx = std::make_shared<base::Receiver<T>>(std::move(receiver));
  }
  base::Sender<T> tx;
  std::shared_ptr<base::Receiver<T>> rx;
};

}  // namespace vumo::gui::common
