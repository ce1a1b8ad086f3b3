#include "vumo/gui/account/blueprint_panel.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/gui/ui/widgets.hpp"
#include "palette.hpp"

namespace vumo::gui::account {
namespace {

using namespace palette;

struct TabView {
  BlueprintTab tab;
  const char* title;
  const std::vector<BlueprintListing>* list;
  bool loading, fetched;
  void (*request)(BlueprintClient&);
};

std::array<TabView, 3> tab_views(const BlueprintClient& c) {
  return {{{BlueprintTab::Library, "Library", &c.library, c.loading_library, c.library_fetched,
            request_blueprint_library},
           {BlueprintTab::Org, "Org", &c.org_blueprints, c.loading_org, c.org_fetched, request_org_blueprints},
           {BlueprintTab::Marketplace, "Marketplace", &c.marketplace, c.loading_marketplace, c.marketplace_fetched,
            request_marketplace}}};
}

const TabView& view_of(const std::array<TabView, 3>& views, BlueprintTab tab) {
  return views[static_cast<size_t>(tab)];
}

void entry_controls(const BlueprintClient& c, const BlueprintListing& b, bool own, BlueprintWindowReport& out) {
  auto act = [&out](BlueprintPanelAction a) {
    if (!out.action) out.action = std::move(a);
  };
  if (ui::button("stamp")) act(StampAction{b.id});
  if (!own) {
    ui::same_line();
    if (ui::button("fork")) act(ForkAction{b});
    return;
  }
  for (const char* v : {"private", "org", "public"}) {
    ui::same_line();
    if (ui::toggle(v, b.visibility == v) && b.visibility != v) act(SetVisibilityAction{b.id, v});
  }
  for (const char* t : {"2gb", "4gb"}) {
    ui::same_line();
    if (ui::toggle(t, b.recommended_tier == t) && b.recommended_tier != t) act(SetTierAction{b.id, t});
  }
  if (c.renaming == b.id) {
    const bool enter = ui::text_field("##rename", out.rename_text, false, 220);
    ui::same_line();
    if (ui::button("save") || enter) act(CommitRenameAction{b.id, out.rename_text});
    ui::same_line();
    if (ui::button("cancel")) act(CancelRenameAction{});
  } else {
    if (ui::button("rename")) act(BeginRenameAction{b.id, b.name});
  }
  ui::same_line();
  if (ui::button("delete")) act(DeleteAction{b.id});
}

}  // namespace

BlueprintWindowReport draw_blueprint_window(const BlueprintClient& c) {
  BlueprintWindowReport out;
  out.rename_text = c.rename_text;
  ui::Area window("blueprint-library", {80, 70}, {620, 520}, ui::AreaStyle{kFill, kAccent, 12}, true);
  ui::label("BLUEPRINTS", kAccent, 1.2f);
  ui::same_line();
  out.refresh = ui::button("refresh");
  ui::same_line();
  out.close = ui::button("\u2715");
  const auto views = tab_views(c);
  for (const auto& v : views) {
    if (ui::toggle(v.title, c.tab == v.tab)) out.tab = v.tab;
    ui::same_line();
  }
  ui::spacing(0);
  ui::separator();
  const TabView& current = view_of(views, c.tab);
  {
    ui::ScrollRegion list("blueprint-list", 380);
    if (current.loading) ui::label("loading\u2026", kMuted);
    else if (current.fetched && current.list->empty()) ui::label("nothing here yet", kMuted);
    for (const auto& b : *current.list) {
      ui::IdScope id(b.id);
      ui::label(b.name);
      if (!b.description.empty()) ui::label(b.description, kMuted);
      ui::label(fmt::format("{} \u00b7 {}", b.visibility, b.recommended_tier), kMuted);
      entry_controls(c, b, c.tab == BlueprintTab::Library, out);
      ui::separator();
    }
  }
  if (c.error) ui::label(*c.error, kError);
  if (c.status) ui::label(*c.status, kMuted);
  return out;
}

std::optional<BlueprintStamp> apply_blueprint_window_report(BlueprintClient& c, BlueprintWindowReport report) {
  c.rename_text = std::move(report.rename_text);
  if (report.close) {
    c.open = false;
    c.renaming.reset();
  }
  if (report.tab) {
    c.tab = *report.tab;
    const auto views = tab_views(c);
    const TabView& v = view_of(views, c.tab);
    if (!v.fetched) v.request(c);
  }
  if (report.refresh) {
    const auto views = tab_views(c);
    view_of(views, c.tab).request(c);
  }
  if (!report.action) return std::nullopt;
  std::optional<BlueprintStamp> stamp;
  std::visit(
      [&](auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, StampAction>) {
          const BlueprintListing* found = nullptr;
          for (const auto* list : {&c.library, &c.org_blueprints, &c.marketplace}) {
            for (const auto& b : *list) {
              if (found == nullptr && b.id == a.id) found = &b;
            }
          }
          auto file = found != nullptr ? parse_blueprint_swarm(found->body) : std::nullopt;
          if (!file) {
            c.error = "that blueprint body is not a valid swarm";
            return;
          }
          std::fputs(fmt::format("[blueprint] armed a stamp ({} nodes, {} wires) \u2014 click or Enter on the canvas "
                                 "to place it, Esc to cancel\n",
                                 file->agents.size(), file->wires.size())
                         .c_str(),
                     stdout);
          std::fflush(stdout);
          c.status = "click the canvas to stamp";
          c.open = false;
          stamp = BlueprintStamp{std::move(*file)};
        } else if constexpr (std::is_same_v<A, SetVisibilityAction>) {
          set_blueprint_visibility(c, a.id, a.visibility);
        } else if constexpr (std::is_same_v<A, SetTierAction>) {
          set_blueprint_tier(c, a.id, a.tier);
        } else if constexpr (std::is_same_v<A, BeginRenameAction>) {
          c.renaming = a.id;
          c.rename_text = a.current_name;
        } else if constexpr (std::is_same_v<A, CommitRenameAction>) {
          const std::string name(base::utf8_trim(a.new_name));
          if (!name.empty()) {
            BlueprintPatch patch;
            patch.name = name;
            update_blueprint(c, a.id, patch);
          }
          c.renaming.reset();
        } else if constexpr (std::is_same_v<A, CancelRenameAction>) {
          c.renaming.reset();
        } else if constexpr (std::is_same_v<A, DeleteAction>) {
          delete_blueprint(c, a.id);
        } else if constexpr (std::is_same_v<A, ForkAction>) {
          fork_blueprint(c, a.listing);
        }
      },
      *report.action);
  return stamp;
}

std::optional<BlueprintStamp> draw_blueprint_panel(BlueprintClient& c, const Auth& auth, bool& library_requested) {
  if (library_requested) {
    library_requested = false;
    c.open = true;
    if (!c.library_fetched) request_blueprint_library(c);
  }
  if (!c.open) return std::nullopt;
  if (!auth.session) {
    c.open = false;
    return std::nullopt;
  }
  return apply_blueprint_window_report(c, draw_blueprint_window(c));
}

void draw_blueprint_panel_system(ecs::World& world) {
  auto* c = world.get_resource<BlueprintClient>();
  const auto* auth = world.get_resource<Auth>();
  if (c == nullptr || auth == nullptr) return;
  auto& request = world.init_resource<BlueprintLibraryRequest>();
  if (auto stamp = draw_blueprint_panel(*c, *auth, request.requested)) {
    world.init_resource<PendingBlueprintStamp>().stamp = std::move(stamp);
  }
}

}  // namespace vumo::gui::account
