#include "vumo/core/es/chain_link.hpp"

#include <utility>

#include <fmt/format.h>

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
  Result<std::vector<Event>> read_kind_since(const ChainGuard&, uint64_t from, std::string_view kind) override {
    return read_chain_kind_since(log_, from, kind);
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

// Only the events of `kind`.
void keep_kind(std::vector<Event>& events, std::string_view kind) {
  std::erase_if(events, [&](const Event& e) { return e.kind != kind; });
}

}  // namespace

Result<std::vector<Event>> ChainLink::read_kind_since(const ChainGuard& held, uint64_t from, std::string_view kind) {
  auto read = read_since(held, from);
  if (read) keep_kind(*read, kind);
  return read;
}

Result<std::vector<Event>> read_chain_kind_since(ChainLog& log, uint64_t from, std::string_view kind) {
  // The kind as stored is a JSON string: a line without it quoted holds none.
  auto read = read_chain_since(log, from, LineFilter{{fmt::format("\"{}\"", kind)}});
  if (read) keep_kind(*read, kind);
  return read;
}

Result<std::optional<std::string>> chain_hash_at(ChainLog& log, uint64_t seq) {
  if (seq != 0 && seq == log.last_seq()) return std::optional<std::string>(log.last_hash());
  return read_chain_hash_at(log, seq);
}

std::shared_ptr<ChainLink> make_chain_link(ChainLog log) { return std::make_shared<OwnedChainLink>(std::move(log)); }

}  // namespace vumo::core::es
