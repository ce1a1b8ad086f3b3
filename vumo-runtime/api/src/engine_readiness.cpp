#include "vumo/runtime/api/engine_readiness.hpp"

#include <utility>

namespace vumo::runtime::api {

std::string_view health_text(EngineStage stage) {
  switch (stage) {
    case EngineStage::kStarting:
      return "starting";
    case EngineStage::kReplaying:
      return "replaying";
    case EngineStage::kReady:
      break;
  }
  return "ok";
}

void EngineReadiness::advance(EngineStage stage) {
  std::vector<base::ReplySender<bool>> released;
  {
    std::lock_guard lock(mu_);
    if (stage <= stage_.load(std::memory_order_relaxed)) return;
    stage_.store(stage, std::memory_order_release);
    if (stage == EngineStage::kReady) released = std::exchange(waiting_, {});
  }
  for (auto& waiter : released) waiter.send(true);
}

base::ReplyReceiver<bool> EngineReadiness::when_ready() {
  auto [tx, rx] = base::make_reply<bool>();
  {
    std::lock_guard lock(mu_);
    if (stage_.load(std::memory_order_relaxed) != EngineStage::kReady) {
      waiting_.push_back(std::move(tx));
      return std::move(rx);
    }
  }
  tx.send(true);
  return std::move(rx);
}

}  // namespace vumo::runtime::api
