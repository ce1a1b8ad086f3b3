#include "vumo/core/es/chain_link.hpp"

#include <utility>

namespace vumo::core::es {

namespace {

class OwnedChainLink final : public ChainLink {
 public:
  explicit OwnedChainLink(ChainLog log) : log_(std::move(log)) {}

  ChainGuard lock() override { return ChainGuard(mu_); }
  Result<Event> append_deferred(const ChainGuard&, EventInput input) override {
    return append_chain_event(log_, std::move(input), true);
  }
  Result<std::vector<Event>> read_since(const ChainGuard&, uint64_t from) override {
    return read_chain_since(log_, from);
  }
  uint64_t last_seq(const ChainGuard&) override { return log_.last_seq(); }
  std::optional<uint64_t> integrity_break_seq(const ChainGuard&) override { return log_.broken_at(); }

 private:
  std::mutex mu_;
  ChainLog log_;
};

}  // namespace

std::shared_ptr<ChainLink> make_chain_link(ChainLog log) { return std::make_shared<OwnedChainLink>(std::move(log)); }

}  // namespace vumo::core::es
