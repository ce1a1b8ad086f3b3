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
  Result<std::optional<std::string>> hash_at(const ChainGuard&, uint64_t seq) override {
    return chain_hash_at(log_, seq);
  }

 private:
  std::mutex mu_;
  ChainLog log_;
};

}  // namespace

Result<std::optional<std::string>> chain_hash_at(ChainLog& log, uint64_t seq) {
  if (seq != 0 && seq == log.last_seq()) return std::optional<std::string>(log.last_hash());
  return read_chain_hash_at(log, seq);
}

std::shared_ptr<ChainLink> make_chain_link(ChainLog log) { return std::make_shared<OwnedChainLink>(std::move(log)); }

}  // namespace vumo::core::es
