#include "vumo/engine/startup/api_publishers.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/startup/api_server_start.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/runtime/principals/scopes.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::startup {

namespace {

using vumo::runtime::api::AgentInfo;
using vumo::runtime::api::ApiEmailTool;
using vumo::runtime::api::NodeInfo;

std::string_view trimmed(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Every field an entry shows, in the order the lists are sorted by: the id,
// then the rest, which only gives entries that share an id one fixed order
// whatever order their entities were met in.
auto shown(const NodeInfo& n) { return std::tie(n.id, n.name, n.kind, n.graph_query, n.endpoint_auth); }
auto shown(const AgentInfo& a) {
  return std::tie(a.id, a.name, a.kind, a.status, a.hosted, a.gx, a.gy, a.model, a.harness, a.slug);
}
auto shown(const ApiEmailTool& t) { return std::tie(t.id, t.name, t.email_default_to, t.email_from_name); }
template <class T>
bool same(const T& a, const T& b) {
  return shown(a) == shown(b);
}
template <class T>
bool listed_before(const T& a, const T& b) {
  // Ids mostly differ: one comparison of them settles the order.
  if (const int by_id = a.id.compare(b.id); by_id != 0) return by_id < 0;
  return shown(a) < shown(b);
}
template <class T>
bool same_list(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same<T>);
}

// The step every publisher ends with: the value built whole replaces the
// published one only when the two differ, so readers keep the value they
// hold (and the answer text written for it) while nothing changed.
// `before_write` runs only when the value is written. Answers whether it was.
template <class Target, class Value, class Equal, class BeforeWrite>
bool publish_value(Target& target, Value next, Equal&& equal, BeforeWrite&& before_write) {
  if (equal(*target.read(), next)) return false;
  before_write(next);
  target.replace(std::move(next));
  return true;
}
template <class T, class Target>
bool publish_list(Target& target, std::vector<T> next) {
  return publish_value(target, std::move(next), same_list<T>, [](const std::vector<T>&) {});
}

template <class E>
std::string enum_text(E value) {
  return std::string(enum_names(value)[static_cast<size_t>(value)]);
}

const core::TextMap& board_slugs(ecs::World& w) {
  static const core::TextMap kNone;
  const auto* snap = w.get_resource<board::EngineSnapshot>();
  return snap ? snap->board.agent_slugs : kNone;
}

// A node's entry, or none when it lacks what the list needs.
std::optional<NodeInfo> node_entry(ecs::World& w, ecs::Entity e) {
  const auto* id = w.get<protocol::NodeId>(e);
  const auto* name = w.get<protocol::NodeName>(e);
  const auto* kind = w.get<protocol::NodeKindTag>(e);
  if (!id || !name || !kind) return std::nullopt;
  NodeInfo n;
  n.id = id->value;
  n.name = name->value;
  n.kind = enum_text(kind->value);
  if (kind->value == protocol::ProtocolNodeKind::Graph) {
    if (const auto* q = w.get<protocol::PortalAggregate>(e); q && !trimmed(q->value).empty()) n.graph_query = q->value;
  }
  if (kind->value == protocol::ProtocolNodeKind::Endpoint) {
    if (const auto* mode = w.get<board::EndpointAuthMode>(e); mode && is_wired_auth_mode(mode->value)) {
      n.endpoint_auth = vumo::runtime::api::EndpointAuth::kWired;
    }
  }
  return n;
}

// An agent's entry, or none when the node is not an agent.
std::optional<AgentInfo> agent_entry(ecs::World& w, ecs::Entity e, const engine::agents::HostRegistry* hosts,
                                     const core::TextMap& slugs) {
  const auto* id = w.get<protocol::NodeId>(e);
  const auto* name = w.get<protocol::NodeName>(e);
  const auto* status = w.get<protocol::AgentStatus>(e);
  if (!id || !name || !status) return std::nullopt;
  AgentInfo a;
  a.id = id->value;
  a.name = name->value;
  const auto* kind = w.get<protocol::AgentKind>(e);
  a.kind = kind && *kind == protocol::AgentKind::Cloud ? "Cloud" : "Tui";
  a.status = enum_text(*status);
  a.hosted = hosts && hosts->by_agent.count(id->value) > 0;
  if (const auto* pos = w.get<protocol::GridPos>(e)) {
    a.gx = pos->x;
    a.gy = pos->y;
  }
  if (const auto* m = w.get<protocol::AgentModel>(e)) a.model = m->value;
  if (const auto* h = w.get<protocol::AgentHarness>(e)) a.harness = h->value;
  if (auto it = slugs.find(id->value); it != slugs.end() && !it->second.empty()) a.slug = it->second;
  return a;
}

template <class T, class Entry>
std::vector<T> build_list(ecs::World& w, Entry&& entry) {
  std::vector<T> out;
  if (auto* ids = w.find_storage<protocol::NodeId>()) {
    for (ecs::Entity e : ids->entities()) {
      if (auto item = entry(e)) out.push_back(std::move(*item));
    }
  }
  std::sort(out.begin(), out.end(), listed_before<T>);
  return out;
}

}  // namespace

bool is_wired_auth_mode(std::string_view mode) {
  std::string lower(trimmed(mode));
  if (lower.empty()) return false;
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower != "public";
}

std::vector<NodeInfo> build_api_nodes(ecs::World& w) {
  return build_list<NodeInfo>(w, [&](ecs::Entity e) { return node_entry(w, e); });
}

std::vector<AgentInfo> build_api_agents(ecs::World& w) {
  const auto* hosts = w.get_resource<engine::agents::HostRegistry>();
  const auto& slugs = board_slugs(w);
  return build_list<AgentInfo>(w, [&](ecs::Entity e) { return agent_entry(w, e, hosts, slugs); });
}

namespace {

// A published list kept in step with the entities behind it. A frame that
// touched a few entities rebuilds only their entries and splices them into
// the published list, instead of building and sorting every entry: the
// result is the list a full build would give (both sort the same way). The
// splice edits the list in place while no reader holds it, and a copy
// otherwise, so readers keep the list they took; nothing is written unless
// an entry differs.
//
// Which entities to look at comes from the change ticks of `Tracked` (every
// component an entry reads) and from removal observers on them, since a
// removed component leaves no tick behind.
template <class T, class... Tracked>
class EntityList {
 public:
  // Registers the removal observers; `Owner` is the resource holding this list.
  template <class Owner>
  void watch(ecs::World& w, const char* observer) {
    if (watching_) return;
    watching_ = true;
    (w.on_remove<Tracked>(observer,
                          [](ecs::World& world, ecs::Entity e) {
                            if (auto* owner = world.get_resource<Owner>()) owner->list.note_removal(e);
                          }),
     ...);
  }

  void note_removal(ecs::Entity e) {
    // Left to pile up only when the publisher stopped running; past a bound
    // the next run starts over from a full build instead.
    if (removed_.size() >= 8 * (slots_.size() + 512)) {
      removed_.clear();
      resync_ = true;
      return;
    }
    removed_.push_back(e);
  }

  // `everything`: some input outside the components changed, so every entry
  // is looked at again.
  template <class Entry>
  void publish(ecs::World& w, vumo::runtime::api::PublishedList<T>& target, bool everything, Entry&& entry) {
    // Only this list writes the snapshot; a value it did not leave there
    // means someone else did, and the entries kept no longer describe it.
    if (resync_ || target_ != &target || target.read().get() != published_) {
      rebuild(w, target, entry);
      return;
    }
    std::vector<ecs::Entity> dirty = std::move(removed_);
    removed_.clear();
    if (everything) {
      if (auto* ids = w.find_storage<protocol::NodeId>()) {
        dirty.insert(dirty.end(), ids->entities().begin(), ids->entities().end());
      }
    } else {
      (changed_since<Tracked>(w, dirty), ...);
    }
    if (dirty.empty()) return;
    std::sort(dirty.begin(), dirty.end());
    dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());

    Changes changes;
    changes.gone.reserve(dirty.size());
    changes.fresh.reserve(dirty.size());
    for (ecs::Entity e : dirty) revisit(w, e, entry, changes);
    std::vector<T>& gone = changes.gone;
    std::vector<T>& fresh = changes.fresh;
    if (gone.empty() && fresh.empty()) return;
    // Sorted through pointers: an entry is too large to shuffle about.
    auto sorted = [](std::vector<T>& items) {
      std::vector<T*> out;
      out.reserve(items.size());
      for (T& item : items) out.push_back(&item);
      std::sort(out.begin(), out.end(), [](const T* a, const T* b) { return listed_before(*a, *b); });
      return out;
    };
    const auto gone_sorted = sorted(gone);
    const auto fresh_sorted = sorted(fresh);
    auto gone_at = listed_at(*target.read(), gone_sorted,
                             [&](const T* item) { return changes.gone_at[static_cast<size_t>(item - gone.data())]; });
    if (!gone_at) {
      rebuild(w, target, entry);  // the entries kept and the list disagree: never leave a list wrong
      return;
    }
    bool in_place = false;
    target.edit([&](std::vector<T>& list, vumo::runtime::api::ListMarks& marks) {
      in_place = splice(list, gone_sorted, *gone_at, fresh_sorted, marks);
    });
    // Overwritten in place, the fresh entries stand where the gone ones
    // stood: the next change of theirs finds them there. After a splice
    // that shifted entries the places kept are stale, and found again.
    if (in_place) {
      for (size_t k = 0; k < fresh_sorted.size(); ++k) {
        const uint32_t owner = changes.fresh_owner[static_cast<size_t>(fresh_sorted[k] - fresh.data())];
        if (auto it = slots_.find(owner); it != slots_.end()) it->second.at = (*gone_at)[k];
      }
    }
    published_ = target.read().get();
  }

 private:
  static constexpr size_t kUnknown = static_cast<size_t>(-1);

  struct Slot {
    ecs::Entity owner;
    T entry;
    size_t at = kUnknown;  // where `entry` stood in the list when last placed, if known
  };

  // What a publish found changed: the entries to take out (with where each
  // was last known to stand) and the ones to put in (with their entity's index).
  struct Changes {
    std::vector<T> gone;
    std::vector<size_t> gone_at;
    std::vector<T> fresh;
    std::vector<uint32_t> fresh_owner;
    void take(Slot& slot) {
      gone.push_back(std::move(slot.entry));
      gone_at.push_back(slot.at);
    }
    void put(ecs::Entity e, T entry) {
      fresh.push_back(std::move(entry));
      fresh_owner.push_back(e.index);
    }
  };

  template <class C>
  static void changed_since(ecs::World& w, std::vector<ecs::Entity>& out) {
    auto* s = w.find_storage<C>();
    const ecs::Tick last_run = w.last_run();
    if (!s || !s->changed_since(last_run)) return;  // an idle frame looks at no entity
    const auto& entities = s->entities();
    for (size_t i = 0; i < entities.size(); ++i) {
      if (s->ticks_at_slot(i).is_changed(last_run)) out.push_back(entities[i]);
    }
  }

  template <class Entry>
  void rebuild(ecs::World& w, vumo::runtime::api::PublishedList<T>& target, Entry& entry) {
    slots_.clear();
    removed_.clear();
    resync_ = false;
    std::vector<T> next;
    if (auto* ids = w.find_storage<protocol::NodeId>()) {
      for (ecs::Entity e : ids->entities()) {
        if (auto item = entry(e)) {
          next.push_back(*item);
          slots_.emplace(e.index, Slot{e, std::move(*item)});
        }
      }
    }
    std::sort(next.begin(), next.end(), listed_before<T>);
    publish_list(target, std::move(next));
    target_ = &target;
    published_ = target.read().get();
  }

  // Brings one entity's slot up to date; what it showed before goes to
  // `gone`, what it shows now to `fresh`, unless the two are the same.
  template <class Entry>
  void revisit(ecs::World& w, ecs::Entity e, Entry& entry, Changes& changes) {
    const bool alive = w.alive(e);
    auto it = slots_.find(e.index);
    if (it != slots_.end() && it->second.owner != e) {
      // Only one entity holds an index at a time: a dead one met here is an
      // earlier holder, already settled; a live one means the holder the
      // slot names is gone.
      if (!alive) return;
      changes.take(it->second);
      slots_.erase(it);
      it = slots_.end();
    }
    std::optional<T> now;
    if (alive) now = entry(e);
    if (it != slots_.end()) {
      if (now && same(it->second.entry, *now)) return;
      changes.take(it->second);
      if (!now) {
        slots_.erase(it);
        return;
      }
      it->second.entry = *now;
    } else if (now) {
      slots_.emplace(e.index, Slot{e, *now});
    }
    if (now) changes.put(e, std::move(*now));
  }

  // Where each entry of `gone` (sorted) stands in the list, each matched to
  // an entry of its own; none when one is missing. `known_at(item)` is where
  // the item was last placed, tried first (and checked) before a search.
  template <class KnownAt>
  static std::optional<std::vector<size_t>> listed_at(const std::vector<T>& list, const std::vector<T*>& gone,
                                                      KnownAt&& known_at) {
    std::vector<size_t> out;
    out.reserve(gone.size());
    size_t from = 0;
    for (const T* item : gone) {
      const size_t known = known_at(item);
      if (known != kUnknown && known >= from && known < list.size() && same(list[known], *item)) {
        out.push_back(known);
        from = known + 1;
        continue;
      }
      auto at = std::lower_bound(list.begin() + static_cast<std::ptrdiff_t>(from), list.end(), *item, listed_before<T>);
      if (at == list.end() || !same(*at, *item)) return std::nullopt;
      out.push_back(static_cast<size_t>(at - list.begin()));
      from = out.back() + 1;
    }
    return out;
  }

  // Takes `gone` out of the list and puts `fresh` in, keeping list order;
  // both are sorted, and every entry of `gone` is in the list, at `gone_at`. `marks` learn
  // which entries are new, so that only theirs is written into the next text.
  // Answers whether every fresh entry took a gone one's place.
  static bool splice(std::vector<T>& list, const std::vector<T*>& gone, const std::vector<size_t>& gone_at,
                     const std::vector<T*>& fresh, vumo::runtime::api::ListMarks& marks) {
    // Most changes leave an entry where it stands (a move, a status): it is
    // overwritten in place, with no new array and nothing shifted. The first
    // `kept` entries of `gone_at` are the places overwritten so.
    size_t kept = 0;
    if (gone.size() == fresh.size()) {
      for (; kept < gone.size(); ++kept) {
        auto at = list.begin() + static_cast<std::ptrdiff_t>(gone_at[kept]);
        const bool fits = (at == list.begin() || !listed_before(*fresh[kept], *(at - 1))) &&
                          (at + 1 == list.end() || !listed_before(*(at + 1), *fresh[kept]));
        if (!fits) break;
        *at = std::move(*fresh[kept]);
      }
      if (kept == gone.size()) {
        for (size_t k = 0; k < kept; ++k) marks.changed(gone_at[k]);
        return true;
      }
    }
    constexpr uint32_t kFresh = vumo::runtime::api::ListMarks::kFresh;
    std::vector<T> out;
    std::vector<uint32_t> from;
    out.reserve(list.size() - gone.size() + fresh.size());
    from.reserve(out.capacity());
    size_t overwritten = 0;  // into gone_at[0, kept), ascending as the list is walked
    size_t g = kept;
    size_t f = kept;
    for (size_t i = 0; i < list.size(); ++i) {
      T& item = list[i];
      if (g < gone.size() && gone_at[g] == i) {
        ++g;
        continue;
      }
      while (f < fresh.size() && listed_before(*fresh[f], item)) {
        out.push_back(std::move(*fresh[f++]));
        from.push_back(kFresh);
      }
      out.push_back(std::move(item));
      const bool was_overwritten = overwritten < kept && gone_at[overwritten] == i;
      if (was_overwritten) ++overwritten;
      from.push_back(was_overwritten ? kFresh : static_cast<uint32_t>(i));
    }
    while (f < fresh.size()) {
      out.push_back(std::move(*fresh[f++]));
      from.push_back(kFresh);
    }
    list.swap(out);
    marks.rebuilt(std::move(from));
    return false;
  }

  const void* target_ = nullptr;
  const void* published_ = nullptr;           // the value this list left in the snapshot
  std::unordered_map<uint32_t, Slot> slots_;  // by entity index: the entities that have an entry
  std::vector<ecs::Entity> removed_;
  bool watching_ = false;
  bool resync_ = false;
};

struct ApiNodesMemo {
  EntityList<NodeInfo, protocol::NodeId, protocol::NodeName, protocol::NodeKindTag, protocol::PortalAggregate,
             board::EndpointAuthMode>
      list;
};

struct ApiAgentsMemo {
  EntityList<AgentInfo, protocol::NodeId, protocol::NodeName, protocol::AgentStatus, protocol::AgentKind,
             protocol::GridPos, protocol::AgentModel, protocol::AgentHarness>
      list;
  // Hosting and slugs live in resources, which keep no change ticks: they
  // are compared with what the last run saw, kept flat, since comparing one
  // tree with an array walks half the nodes two trees would. The slugs are
  // part of the persisted board, so they are compared only after the chain
  // has grown (or on an un-journaled engine, every run).
  std::vector<std::string> hosted;
  std::vector<std::pair<std::string, std::string>> slugs;
  std::optional<uint64_t> slugs_at_head;
};

bool same_hosted(const engine::agents::HostRegistry* hosts, const std::vector<std::string>& seen) {
  if (!hosts) return seen.empty();
  return hosts->by_agent.size() == seen.size() &&
         std::equal(seen.begin(), seen.end(), hosts->by_agent.begin(),
                    [](const std::string& a, const auto& entry) { return a == entry.first; });
}

bool same_slugs(const core::TextMap& slugs, const std::vector<std::pair<std::string, std::string>>& seen) {
  return slugs.size() == seen.size() &&
         std::equal(seen.begin(), seen.end(), slugs.begin(),
                    [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; });
}

}  // namespace

void publish_api_nodes(ecs::World& w) {
  auto* publisher = w.get_resource<ApiNodesPublisher>();
  if (!publisher || !publisher->nodes) return;
  auto& memo = w.init_resource<ApiNodesMemo>();
  memo.list.watch<ApiNodesMemo>(w, "publish_api_nodes");
  memo.list.publish(w, *publisher->nodes, false, [&](ecs::Entity e) { return node_entry(w, e); });
}

void publish_api_agents(ecs::World& w) {
  auto* publisher = w.get_resource<ApiAgentsPublisher>();
  if (!publisher || !publisher->agents) return;
  auto& memo = w.init_resource<ApiAgentsMemo>();
  memo.list.watch<ApiAgentsMemo>(w, "publish_api_agents");
  const auto* hosts = w.get_resource<engine::agents::HostRegistry>();
  const auto& slugs = board_slugs(w);
  bool sources_changed = false;
  if (!same_hosted(hosts, memo.hosted)) {
    memo.hosted.clear();
    if (hosts) {
      for (const auto& [agent, peer] : hosts->by_agent) memo.hosted.push_back(agent);
    }
    sources_changed = true;
  }
  const std::optional<uint64_t> head = board::board_chain_head(w);
  const bool slugs_may_differ = !head || head != memo.slugs_at_head || slugs.size() != memo.slugs.size();
  if (slugs_may_differ && !same_slugs(slugs, memo.slugs)) {
    memo.slugs.assign(slugs.begin(), slugs.end());
    sources_changed = true;
  }
  memo.slugs_at_head = head;
  memo.list.publish(w, *publisher->agents, sources_changed,
                    [&](ecs::Entity e) { return agent_entry(w, e, hosts, slugs); });
}

DataGrants build_data_grants(ecs::World& w) {
  DataGrants out;
  const auto* store = w.get_resource<store::StoreHandle>();
  for (auto [e, link, kind] : w.view<const protocol::WireLink, const protocol::WireKind>()) {
    if (kind != protocol::WireKind::DataAccess) continue;
    // A wire whose value cannot be known (no store, or a mirror that missed
    // it) grants nothing: read as "" it would grant everything.
    const auto scope = store::wire_grant_scope(store, link.from_id, link.to_id);
    if (scope.denied) continue;
    vumo::runtime::principals::ScopeGrant grant = vumo::runtime::principals::ScopeGrant::Only();
    if (auto parsed = vumo::runtime::principals::parse_perms(scope.value)) {
      grant = *parsed;
    } else {
      out.warnings.push_back(fmt::format("{} -> {} value {}: {}", link.from_id, link.to_id,
                                         nlohmann::json(scope.value).dump(), parsed.error().text()));
    }
    auto key = vumo::runtime::api::grant_pair(link.from_id, link.to_id);
    if (auto it = out.grants.find(key); it != out.grants.end()) {
      it->second = vumo::runtime::principals::merge_grant_scopes(it->second, grant);
    } else {
      out.grants.emplace(std::move(key), grant);
    }
  }
  return out;
}

void publish_data_grants(ecs::World& w) {
  auto* publisher = w.get_resource<ApiGrantsPublisher>();
  if (!publisher || !publisher->grants) return;
  auto next = build_data_grants(w);
  // Logged only when the table changes, so a lasting bad value is told once.
  publish_value(*publisher->grants, std::move(next.grants), std::equal_to<>{}, [&](const auto&) {
    for (const auto& warning : next.warnings) {
      board::board_log(w, LogLevel::kError,
                       fmt::format("[engine] DataAccess wire {} — UNPARSEABLE permission value: treating as NO grant "
                                   "(fail closed); re-grant it with valid perms",
                                   warning));
    }
  });
}

void publish_api_wires(ecs::World& w) {
  auto* publisher = w.get_resource<ApiWiresPublisher>();
  if (!publisher || !publisher->wires || !publisher->store) return;
  if (!publisher->wires->behind(*publisher->store)) return;
  publisher->wires->current(publisher->store, [](const auto&) {});
}

namespace {

constexpr std::string_view kEmailTemplate = "builtin-email";

std::optional<std::string> kept_setting(const std::optional<std::string>& value) {
  if (!value || trimmed(*value).empty()) return std::nullopt;
  return value;
}

// What the email tools publisher last left in its snapshot.
struct EmailToolsMemo {
  const void* published = nullptr;
};

}  // namespace

std::vector<ApiEmailTool> build_email_tools(const core::GridSnapshot& board) {
  std::vector<ApiEmailTool> out;
  for (const auto& node : board.agents) {
    if (node.template_id != kEmailTemplate) continue;
    out.push_back(
        ApiEmailTool{node.id, node.name, kept_setting(node.email_default_to), kept_setting(node.email_from_name)});
  }
  std::sort(out.begin(), out.end(), listed_before<ApiEmailTool>);
  return out;
}

void publish_email_tools(ecs::World& w) {
  auto* publisher = w.get_resource<vumo::runtime::api::ApiEmailToolsPublisher>();
  const auto* snap = w.get_resource<board::EngineSnapshot>();
  if (!publisher || !publisher->tools || !snap) return;
  auto& memo = w.init_resource<EmailToolsMemo>();
  // A record is added, dropped or renamed only with its node's components;
  // a list this publisher did not leave is built again whatever the frame.
  const bool ours = memo.published != nullptr && publisher->tools->read().get() == memo.published;
  if (ours && !w.touched_since_last_run<protocol::NodeId, protocol::NodeName, protocol::NodeKindTag>()) return;
  publish_list(*publisher->tools, build_email_tools(snap->board));
  memo.published = publisher->tools->read().get();
}

}  // namespace vumo::engine::startup
