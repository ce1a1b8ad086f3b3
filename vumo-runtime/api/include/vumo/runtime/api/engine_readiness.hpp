#pragma once
// How far the engine has come since it started, as the API tells callers:
// starting (before its first frame), replaying (re-applying the chain
// records after the snapshot's stamp) and ready (the board the engine
// publishes is the whole board). The engine moves it forward only; the API's
// threads read it and wait for it.
//
//   readiness->advance(EngineStage::kReplaying);      // engine thread
//   if (readiness->stage() != EngineStage::kReady) {   // a handler
//     auto got = co_await http::await_reply(readiness->when_ready(), deadline);
//   }
//
// Promises: a stage never goes back; when_ready() is settled (with true) once
// the stage is ready, at once when it already is, and never otherwise while
// the readiness lives.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "vumo/base/oneshot.hpp"

namespace vumo::runtime::api {

enum class EngineStage : uint8_t { kStarting, kReplaying, kReady };

// "starting", "replaying", "ok": what /healthz answers in each stage.
std::string_view health_text(EngineStage stage);

class EngineReadiness {
 public:
  EngineStage stage() const { return stage_.load(std::memory_order_acquire); }
  // To a later stage only; an earlier or the same one changes nothing.
  void advance(EngineStage stage);
  base::ReplyReceiver<bool> when_ready();

 private:
  std::atomic<EngineStage> stage_{EngineStage::kStarting};
  std::mutex mu_;
  std::vector<base::ReplySender<bool>> waiting_;
};

}  // namespace vumo::runtime::api
