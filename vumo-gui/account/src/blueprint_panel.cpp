#include "vumo/gui/account/blueprint_panel.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/gui/account/blueprint_stamp.hpp"
#include "vumo/gui/account/blueprint_views.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/base/log.hpp"

namespace vumo::gui::account {
namespace {

// Per tab, in tab order: whether its list was loaded and how to load it.
struct TabView {
  bool fetched;
  void (*request)(BlueprintClient&);
};

std::array<TabView, 3> tab_views(const BlueprintClient& c) {
  return {{{c.library_fetched, request_blueprint_library},
           {c.org_fetched, request_org_blueprints},
           {c.marketplace_fetched, request_marketplace}}};
}

const TabView& view_of(const std::array<TabView, 3>& views, BlueprintTab tab) {
  return views[static_cast<size_t>(tab)];
}

}  // namespace

BlueprintWindowReport draw_blueprint_window(const BlueprintClient& c) {
  ui::Area window("blueprint-library", {80, 70}, {0, 0}, ui::AreaStyle{theme::kSurface, theme::kAccent, 12}, true);
  return draw_blueprint_library_body(c);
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
          auto armed = arm_blueprint_stamp(c, a.id);
          if (!armed) {
            c.error = armed.error();
            return;
          }
          base::write_stdout_line(
              fmt::format("[blueprint] armed a stamp ({} nodes, {} wires) \u2014 click or Enter on the canvas "
                          "to place it, Esc to cancel",
                          armed->file.agents.size(), armed->file.wires.size()));
          for (const auto& line : armed_stamp_lines(armed->summary)) base::write_stdout_line(line);
          c.status = "click the canvas to stamp";
          c.open = false;
          stamp = std::move(*armed);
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
    world.init_resource<PendingBlueprintStamp>() = PendingBlueprintStamp{std::move(stamp), false};
  }
}

}  // namespace vumo::gui::account
