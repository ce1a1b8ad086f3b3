#include <utility>

#include "vumo/engine/board/board_resources.hpp"

namespace vumo::engine::board {

// The link shares the Chain's state, so it stays valid for as long as either
// holds it.
class Chain::Link final : public core::es::ChainLink {
 public:
  explicit Link(std::shared_ptr<State> state) : state_(std::move(state)) {}

  core::es::ChainGuard lock() override { return core::es::ChainGuard(state_->mu); }
  core::Result<core::Event> append_deferred(const core::es::ChainGuard&, core::EventInput input) override {
    if (!state_->log) return base::Err("the engine keeps no event chain");
    return core::append_chain_event(*state_->log, std::move(input), true);
  }
  core::Result<std::vector<core::Event>> read_since(const core::es::ChainGuard&, uint64_t from) override {
    if (!state_->log) return std::vector<core::Event>{};
    return core::read_chain_since(*state_->log, from);
  }
  core::Result<std::vector<core::Event>> read_kind_since(const core::es::ChainGuard&, uint64_t from,
                                                         std::string_view kind) override {
    if (!state_->log) return std::vector<core::Event>{};
    return core::es::read_chain_kind_since(*state_->log, from, kind);
  }
  uint64_t last_seq(const core::es::ChainGuard&) override { return state_->log ? state_->log->last_seq() : 0; }
  std::optional<uint64_t> integrity_break_seq(const core::es::ChainGuard&) override {
    return state_->log ? state_->log->broken_at() : std::nullopt;
  }
  core::Result<std::optional<std::string>> hash_at(const core::es::ChainGuard&, uint64_t seq) override {
    if (!state_->log) return std::optional<std::string>();
    return core::es::chain_hash_at(*state_->log, seq);
  }

 private:
  std::shared_ptr<State> state_;
};

std::shared_ptr<core::es::ChainLink> Chain::link() const { return std::make_shared<Link>(state_); }

}  // namespace vumo::engine::board
