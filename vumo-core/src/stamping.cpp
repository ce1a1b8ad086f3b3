#include "vumo/core/stamping.hpp"

#include <limits>
#include <vector>

#include "vumo/core/types.hpp"

namespace vumo::core {

using base::Err;

std::string mint_stamp_id() { return random_short_id(); }

namespace {

bool fits_i32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

struct Expansion {
  const TemplateCatalogue& templates;
  const BlueprintCatalogue& blueprints;
  RecordedStampIds* recorded;
  const std::set<std::string>& taken;
  std::set<std::string> minted;
  std::vector<const std::string*> open;  // ids of the blueprints being expanded, outermost first
  size_t work = 0;                       // members plus nested expansions
  BlueprintStamp out;

  Result<std::string> next_id(const Blueprint& bp, std::deque<std::string>* queue, std::string_view what) {
    if (recorded != nullptr) {
      if (queue->empty()) return Err("blueprint '{}': ran out of recorded {} ids", bp.id, what);
      std::string id = std::move(queue->front());
      queue->pop_front();
      return id;
    }
    for (int attempt = 0; attempt < kMaxStampIdAttempts; ++attempt) {
      std::string id = mint_stamp_id();
      if (!taken.count(id) && minted.insert(id).second) return id;
    }
    return Err("blueprint '{}': could not mint a fresh id ({} collisions)", bp.id, kMaxStampIdAttempts - 1);
  }

  Result<void> count(const Blueprint& bp) {
    if (++work > kMaxBlueprintMembers)
      return Err("blueprint '{}': more than {} members and nested blueprints", bp.id, kMaxBlueprintMembers);
    return base::Ok();
  }

  static Result<std::pair<int32_t, int32_t>> place(const Blueprint& bp, int64_t x, int64_t y) {
    if (!fits_i32(x) || !fits_i32(y))
      return Err("blueprint '{}': member at ({},{}) lies outside the grid", bp.id, x, y);
    return std::pair{static_cast<int32_t>(x), static_cast<int32_t>(y)};
  }

  Result<void> node(const Blueprint& bp, const BlueprintNode& n, int32_t ox, int32_t oy) {
    VUMO_TRY(count(bp));
    auto at = place(bp, int64_t{ox} + n.rel_x, int64_t{oy} + n.rel_y);
    if (!at) return std::move(at).take_error();
    NodeSpec spec;
    auto t = templates.find(n.template_id);
    const NodeTemplate* tmpl = t == templates.end() ? nullptr : &t->second;
    spec.width = tmpl ? tmpl->size.first : n.width;
    spec.height = tmpl ? tmpl->size.second : n.height;
    if (tmpl) spec.components = resolve_template_components(*tmpl, templates);
    overlay_template_components(spec.components, n.component_overrides);
    const Components& o = n.component_overrides;
    if (o.prompt) spec.overrides.insert(OverrideKind::Prompt);
    if (o.projects) spec.overrides.insert(OverrideKind::Projects);
    if (o.pipe) spec.overrides.insert(OverrideKind::Pipe);
    if (o.trigger) spec.overrides.insert(OverrideKind::Trigger);
    if (o.context) spec.overrides.insert(OverrideKind::Context);
    if (o.tool) spec.overrides.insert(OverrideKind::Tool);
    spec.kind = tmpl ? tmpl->kind : NodeKind::Agent;
    auto id = next_id(bp, recorded ? &recorded->node_ids : nullptr, "node");
    if (!id) return std::move(id).take_error();
    spec.id = std::move(*id);
    spec.name = n.slot_name;
    spec.template_id = n.template_id;
    spec.gx = at->first;
    spec.gy = at->second;
    out.nodes.push_back(std::move(spec));
    return base::Ok();
  }

  Result<void> pipe(const Blueprint& bp, const BlueprintPipe& p, int32_t ox, int32_t oy) {
    VUMO_TRY(count(bp));
    auto at = place(bp, int64_t{ox} + p.rel_x, int64_t{oy} + p.rel_y);
    if (!at) return std::move(at).take_error();
    auto id = next_id(bp, recorded ? &recorded->pipe_ids : nullptr, "pipe");
    if (!id) return std::move(id).take_error();
    out.pipes.push_back(PipeNode{std::move(*id), at->first, at->second, p.dir});
    return base::Ok();
  }

  // A reference back to a blueprint that is still open has no finite
  // expansion; refusing it (rather than skipping) keeps a stamping and its
  // replay identical while making the fault visible.
  Result<void> expand(const Blueprint& bp, int32_t ox, int32_t oy) {
    if (open.size() >= kMaxBlueprintDepth)
      return Err("blueprint '{}': nested more than {} levels deep", bp.id, kMaxBlueprintDepth);
    open.push_back(&bp.id);
    for (const auto& n : bp.nodes) VUMO_TRY(node(bp, n, ox, oy));
    for (const auto& p : bp.pipes) VUMO_TRY(pipe(bp, p, ox, oy));
    for (const auto& ref : bp.sub_blueprints) {
      auto it = blueprints.find(ref.blueprint_id);
      if (it == blueprints.end()) continue;
      for (const std::string* id : open)
        if (*id == ref.blueprint_id)
          return Err("blueprint '{}': nested blueprint '{}' leads back into itself", bp.id, ref.blueprint_id);
      VUMO_TRY(count(bp));
      auto origin = place(bp, int64_t{ox} + ref.rel_x, int64_t{oy} + ref.rel_y);
      if (!origin) return std::move(origin).take_error();
      VUMO_TRY(expand(it->second, origin->first, origin->second));
    }
    open.pop_back();
    return base::Ok();
  }
};

}  // namespace

Result<BlueprintStamp> stamp_blueprint_tree(const Blueprint& bp, int32_t ox, int32_t oy,
                                            const TemplateCatalogue& templates, const BlueprintCatalogue& blueprints,
                                            RecordedStampIds* recorded, const std::set<std::string>& taken) {
  Expansion e{templates, blueprints, recorded, taken, {}, {}, 0, {}};
  VUMO_TRY(e.expand(bp, ox, oy));
  return std::move(e.out);
}

Result<BlueprintStamp> stamp_blueprint(const Blueprint& bp, int32_t ox, int32_t oy, const TemplateCatalogue& templates,
                                       const BlueprintCatalogue& blueprints, const std::set<std::string>& taken) {
  return stamp_blueprint_tree(bp, ox, oy, templates, blueprints, nullptr, taken);
}

Result<BlueprintStamp> stamp_blueprint_replay(const Blueprint& bp, int32_t ox, int32_t oy,
                                              const TemplateCatalogue& templates, const BlueprintCatalogue& blueprints,
                                              const std::vector<std::string>& node_ids,
                                              const std::vector<std::string>& pipe_ids) {
  RecordedStampIds ids{{node_ids.begin(), node_ids.end()}, {pipe_ids.begin(), pipe_ids.end()}};
  auto stamp = stamp_blueprint_tree(bp, ox, oy, templates, blueprints, &ids);
  if (!stamp) return stamp;
  if (!ids.node_ids.empty() || !ids.pipe_ids.empty())
    return Err("blueprint '{}' member-count drift: {} recorded node id(s) and {} pipe id(s) left over", bp.id,
               ids.node_ids.size(), ids.pipe_ids.size());
  return stamp;
}

namespace {

struct Rect64 {
  int64_t x, y, w, h;
};

bool overlap(const Rect64& a, const Rect64& b) {
  return b.x < a.x + a.w && a.x < b.x + b.w && b.y < a.y + a.h && a.y < b.y + b.h;
}

}  // namespace

bool blueprint_overlaps(const Blueprint& bp, int32_t ox, int32_t oy, const std::vector<NodeSpec>& nodes,
                        const std::vector<PipeNode>& pipes) {
  std::vector<Rect64> board;
  board.reserve(nodes.size() + pipes.size());
  for (const auto& n : nodes) board.push_back({n.gx, n.gy, n.width, n.height});
  for (const auto& p : pipes) board.push_back({p.gx, p.gy, 1, 1});
  auto hits = [&](const Rect64& r) {
    for (const auto& b : board)
      if (overlap(r, b)) return true;
    return false;
  };
  for (const auto& n : bp.nodes)
    if (hits({int64_t{ox} + n.rel_x, int64_t{oy} + n.rel_y, n.width, n.height})) return true;
  for (const auto& p : bp.pipes)
    if (hits({int64_t{ox} + p.rel_x, int64_t{oy} + p.rel_y, 1, 1})) return true;
  return false;
}

AgentNode agent_node_from_stamp(const NodeSpec& spec) {
  AgentNode node;
  node.id = spec.id;
  node.name = spec.name;
  node.gx = spec.gx;
  node.gy = spec.gy;
  node.width = spec.width;
  node.height = spec.height;
  if (spec.components.prompt) node.system_prompt = spec.components.prompt->system_prompt;
  if (spec.components.projects) node.projects = spec.components.projects->directories;
  node.has_session = spec.has_session;
  node.template_id = spec.template_id;
  for (OverrideKind k : spec.overrides) node.overrides.emplace_back(override_kind_name(k));
  return node;
}

}  // namespace vumo::core
