#include "vumo/runtime/api/api_context.hpp"

#include "vumo/core/engine_listen.hpp"

namespace vumo::runtime::api {

std::string with_store_cause(std::string_view text, const ApiContext& api) {
  if (api.store_unavailable.empty()) return std::string(text);
  return std::string(text) + ": " + api.store_unavailable;
}

std::optional<std::string> store_write_problem(const ApiContext& api) {
  return api.store_health ? api.store_health->write_problem() : std::nullopt;
}

std::string store_refusal_text(std::string_view problem) {
  return "store degraded, writes refused: " + std::string(problem);
}

std::string store_health_text(std::string_view problem) {
  return std::string(core::kHealthDegradedPrefix) + "store writes refused: " + std::string(problem);
}

std::vector<WireInfo> wire_entries(std::vector<WireRow> rows) {
  std::vector<WireInfo> out;
  out.reserve(rows.size());
  for (WireRow& row : rows) {
    out.push_back(WireInfo{std::move(row.from_id), std::move(row.to_id), std::move(row.kind), std::move(row.value),
                           std::move(row.created_by)});
  }
  return out;
}

void WireListSource::current(const std::shared_ptr<DataStore>& store, Done done) {
  const std::optional<uint64_t> at = store->wire_version();
  if (!at) {
    store->list_wire_edges().then([done = std::move(done)](base::Result<std::vector<WireRow>> rows) {
      if (!rows) return done(std::move(rows).take_error());
      done(Ptr(std::make_shared<const WiresValue>(wire_entries(std::move(*rows)))));
    });
    return;
  }
  {
    std::unique_lock lock(mu_);
    if (held_ && held_->version >= *at) {
      Ptr held = held_;
      lock.unlock();
      done(std::move(held));
      return;
    }
    waiting_.push_back(Waiter{*at, std::move(done)});
    // A read under way at this version or later answers this caller too.
    if (reading_at_ && *reading_at_ >= *at) return;
  }
  read(*store);
}

bool WireListSource::behind(const DataStore& store) const {
  const std::optional<uint64_t> at = store.wire_version();
  std::lock_guard lock(mu_);
  return at && !(reading_at_ && *reading_at_ >= *at) && (!held_ || held_->version < *at);
}

void WireListSource::read(DataStore& store) {
  // Taken before the read is queued: a write counted by then was stored
  // before it, so the list read is at least this version. A write stored
  // before the read but counted after only makes the next look read again.
  const uint64_t at = store.wire_version().value_or(0);
  {
    std::lock_guard lock(mu_);
    if (reading_at_ && *reading_at_ >= at) return;
    reading_at_ = at;
  }
  // The job holds no reference to the store: it ends on the store's own
  // thread, which must never be the one to let the store go. Every caller
  // still waiting when it ends is answered by a later read, which that
  // caller queued itself (reads end in the order they were queued).
  auto self = shared_from_this();
  store.list_wire_edges().then(
      [self, at](base::Result<std::vector<WireRow>> rows) { self->settle(std::move(rows), at); });
}

void WireListSource::settle(base::Result<std::vector<WireRow>> rows, uint64_t at) {
  std::vector<std::pair<Done, base::Result<Ptr>>> answers;
  {
    std::lock_guard lock(mu_);
    if (reading_at_ && *reading_at_ <= at) reading_at_.reset();
    std::vector<Waiter> later;
    if (!rows) {
      // Those this read was for hear of the failure; the next caller reads again.
      for (Waiter& w : waiting_) {
        if (w.at <= at) {
          answers.emplace_back(std::move(w.done), base::Err(rows.error()));
        } else {
          later.push_back(std::move(w));
        }
      }
    } else {
      if (!held_ || held_->version < at) held_ = std::make_shared<const WiresValue>(wire_entries(std::move(*rows)), at);
      for (Waiter& w : waiting_) {
        if (w.at <= held_->version) {
          answers.emplace_back(std::move(w.done), held_);
        } else {
          later.push_back(std::move(w));
        }
      }
    }
    waiting_ = std::move(later);
  }
  for (auto& [done, answer] : answers) done(std::move(answer));
}

GrantPair grant_pair(std::string_view a, std::string_view b) {
  if (b < a) std::swap(a, b);
  return {std::string(a), std::string(b)};
}

bool grants_allow(const GrantsMap& grants, std::string_view a, std::string_view b, principals::Scope scope) {
  auto it = grants.find(grant_pair(a, b));
  return it != grants.end() && it->second.allows(scope);
}

bool grants_allow_any(const GrantsMap& grants, std::string_view a, std::string_view b) {
  auto it = grants.find(grant_pair(a, b));
  return it != grants.end() && (it->second.is_all() || !it->second.scopes().empty());
}

const NodeInfo* find_node(const std::vector<NodeInfo>& nodes, std::string_view id_or_name) {
  for (const auto& n : nodes) {
    if (n.id == id_or_name) return &n;
  }
  for (const auto& n : nodes) {
    if (n.name == id_or_name) return &n;
  }
  return nullptr;
}

const NodeInfo* find_node_of_kind(const std::vector<NodeInfo>& nodes, std::string_view kind,
                                  std::string_view id_or_name) {
  for (const auto& n : nodes) {
    if (n.kind == kind && n.id == id_or_name) return &n;
  }
  for (const auto& n : nodes) {
    if (n.kind == kind && n.name == id_or_name) return &n;
  }
  return nullptr;
}

}  // namespace vumo::runtime::api
