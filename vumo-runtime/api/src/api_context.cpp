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
    if (!held_ || held_->version < *at) {
      waiting_.push_back(Waiter{*at, std::move(done)});
      if (reading_) return;
      reading_ = true;
    } else {
      Ptr held = held_;
      lock.unlock();
      done(std::move(held));
      return;
    }
  }
  read(store);
}

bool WireListSource::behind(const DataStore& store) const {
  const std::optional<uint64_t> at = store.wire_version();
  std::lock_guard lock(mu_);
  return at && !reading_ && (!held_ || held_->version < *at);
}

void WireListSource::read(std::shared_ptr<DataStore> store) {
  // Taken before the read is queued: a write counted by then was stored
  // before it, so the list read is at least this version. A write stored
  // before the read but counted after only makes the next look read again.
  const uint64_t at = store->wire_version().value_or(0);
  auto self = shared_from_this();
  store->list_wire_edges().then([self, store, at](base::Result<std::vector<WireRow>> rows) {
    self->settle(store, std::move(rows), at);
  });
}

void WireListSource::settle(const std::shared_ptr<DataStore>& store, base::Result<std::vector<WireRow>> rows,
                            uint64_t at) {
  std::vector<std::pair<Done, base::Result<Ptr>>> answers;
  bool again = false;
  {
    std::lock_guard lock(mu_);
    if (!rows) {
      // Everyone waiting hears of the failure; the next caller reads again.
      for (Waiter& w : waiting_) answers.emplace_back(std::move(w.done), base::Err(rows.error()));
      waiting_.clear();
    } else {
      if (!held_ || held_->version < at) held_ = std::make_shared<const WiresValue>(wire_entries(std::move(*rows)), at);
      std::vector<Waiter> later;
      for (Waiter& w : waiting_) {
        if (w.at <= held_->version) {
          answers.emplace_back(std::move(w.done), held_);
        } else {
          later.push_back(std::move(w));
        }
      }
      waiting_ = std::move(later);
    }
    again = !waiting_.empty();
    reading_ = again;
  }
  for (auto& [done, answer] : answers) done(std::move(answer));
  if (again) read(store);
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
