// The blueprint library's body and cards in a headless frame: which controls
// each tab's cards offer (found by clicking over the whole card, not by
// reading the code), one action per card and frame, and the armed stamp's
// summary of what a body would place.
#include <gtest/gtest.h>

#include <set>

#include "vumo/core/swarm_codec.hpp"
#include "vumo/gui/account/blueprint_stamp.hpp"
#include "vumo/gui/account/blueprint_views.hpp"
#include "vumo/gui/ui/headless_frame.hpp"

namespace vumo::gui::account {
namespace {

using ui::at;

using account::BlueprintClient;
using account::BlueprintListing;

BlueprintListing listing(std::string id, std::string visibility = "private") {
  BlueprintListing b;
  b.id = std::move(id);
  b.name = "Reviewer pair";
  b.description = "two agents that review each other";
  b.visibility = std::move(visibility);
  return b;
}

// Every kind of action a click anywhere over the window's first card gives,
// by the action's index in BlueprintAction; the window is drawn where the
// account room puts it.
std::set<size_t> actions_under_clicks(BlueprintClient& c) {
  ui::HeadlessFrame frame;
  std::set<size_t> kinds;
  auto draw = [&] { return account::draw_blueprint_window(c); };
  for (float y = 70; y < 260; y += 5) {
    for (float x = 80; x < 560; x += 6) {
      frame.run(at(x, y, true), draw);
      auto report = frame.run(at(x, y), draw);
      if (report.action) kinds.insert(report.action->index());
      frame.run(ui::InputFrame{}, draw);
    }
  }
  return kinds;
}

template <class A>
size_t kind() {
  return BlueprintAction(A{}).index();
}

TEST(GuiBlueprints, OrgAndMarketplaceCardsOfferStampAndForkOnlyWhileLibraryCardsEditThemselves) {
  for (BlueprintTab tab : {BlueprintTab::Org, BlueprintTab::Marketplace}) {
    const CardControls c = card_controls(tab);
    EXPECT_TRUE(c.fork);
    EXPECT_FALSE(c.visibility || c.tier || c.rename || c.remove);
  }
  const CardControls lib = card_controls(BlueprintTab::Library);
  EXPECT_FALSE(lib.fork);
  EXPECT_TRUE(lib.visibility && lib.tier && lib.rename && lib.remove);

  BlueprintClient shared;
  shared.tab = BlueprintTab::Marketplace;
  shared.marketplace_fetched = true;
  shared.marketplace = {listing("m-1", "public")};
  EXPECT_EQ(actions_under_clicks(shared),
            (std::set<size_t>{kind<account::StampAction>(), kind<account::ForkAction>()}));
  shared.tab = BlueprintTab::Org;
  shared.org_blueprints = shared.marketplace;
  EXPECT_EQ(actions_under_clicks(shared),
            (std::set<size_t>{kind<account::StampAction>(), kind<account::ForkAction>()}));

  // A library card with visibility "org": pressing the selected "org" (or
  // the selected tier) sends nothing, so only the other words appear.
  BlueprintClient own;
  own.library_fetched = true;
  own.library = {listing("b-1", "org")};
  EXPECT_EQ(actions_under_clicks(own),
            (std::set<size_t>{kind<account::StampAction>(), kind<account::SetVisibilityAction>(),
                              kind<account::SetTierAction>(), kind<account::StartRenameAction>(),
                              kind<account::DeleteAction>()}));
}

TEST(GuiBlueprints, TheVisibilityAndTierButtonsSendOnlyTheWordsNotSelected) {
  BlueprintClient own;
  own.library_fetched = true;
  own.library = {listing("b-1", "org")};
  ui::HeadlessFrame frame;
  std::set<std::string> words;
  auto draw = [&] { return account::draw_blueprint_window(own); };
  for (float y = 70; y < 260; y += 5) {
    for (float x = 80; x < 560; x += 6) {
      frame.run(at(x, y, true), draw);
      auto report = frame.run(at(x, y), draw);
      frame.run(ui::InputFrame{}, draw);
      if (!report.action) continue;
      if (auto* v = std::get_if<account::SetVisibilityAction>(&*report.action)) words.insert("vis " + v->visibility);
      if (auto* t = std::get_if<account::SetTierAction>(&*report.action)) words.insert("tier " + t->tier);
    }
  }
  EXPECT_EQ(words, (std::set<std::string>{"vis private", "vis public", "tier 4gb"}));
}

TEST(GuiBlueprints, ACardKeepsTheFirstActionOfAFrame) {
  std::optional<BlueprintAction> slot;
  offer_action(slot, account::CommitRenameAction{"b-1", "new"});
  offer_action(slot, account::CancelRenameAction{});
  ASSERT_TRUE(slot);
  EXPECT_TRUE(std::holds_alternative<account::CommitRenameAction>(*slot));
}

TEST(GuiBlueprints, TabsHaveTheirEmptyTexts) {
  const struct {
    BlueprintTab tab;
    std::string_view empty;
  } rows[] = {
      {BlueprintTab::Library, "your library is empty \u2014 select nodes and press Cmd/Ctrl+B to save one"},
      {BlueprintTab::Org, "your org hasn't shared any blueprints yet"},
      {BlueprintTab::Marketplace, "no public blueprints yet"},
  };
  for (const auto& r : rows) EXPECT_EQ(empty_tab_text(r.tab), r.empty);
  EXPECT_EQ(visibility_colour("org"), (ui::Rgba8{255, 184, 0, 255}));
  EXPECT_EQ(visibility_colour("public"), (ui::Rgba8{0, 229, 143, 255}));
  EXPECT_EQ(visibility_colour("private"), (ui::Rgba8{136, 136, 136, 255}));
}

TEST(GuiBlueprints, TheCloseRefreshAndTabControlsAreReported) {
  BlueprintClient c;
  c.library_fetched = true;
  ui::HeadlessFrame frame;
  auto draw = [&] { return account::draw_blueprint_window(c); };
  bool closed = false, refreshed = false;
  std::set<BlueprintTab> tabs;
  for (float y = 70; y < 130; y += 4) {
    for (float x = 80; x < 560; x += 5) {
      frame.run(at(x, y, true), draw);
      auto r = frame.run(at(x, y), draw);
      frame.run(ui::InputFrame{}, draw);
      closed |= r.close;
      refreshed |= r.refresh;
      if (r.tab) tabs.insert(*r.tab);
    }
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(refreshed);
  EXPECT_EQ(tabs, (std::set<BlueprintTab>{BlueprintTab::Library, BlueprintTab::Org, BlueprintTab::Marketplace}));
  // While the selected tab loads, refresh cannot be pressed.
  c.loading_library = true;
  refreshed = false;
  for (float y = 70; y < 130; y += 4) {
    for (float x = 80; x < 560; x += 5) {
      frame.run(at(x, y, true), draw);
      refreshed |= frame.run(at(x, y), draw).refresh;
      frame.run(ui::InputFrame{}, draw);
    }
  }
  EXPECT_FALSE(refreshed);
}

}  // namespace
}  // namespace vumo::gui::account
