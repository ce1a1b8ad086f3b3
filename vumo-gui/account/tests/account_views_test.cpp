// The account views' bodies from views built by hand: the switcher's rows
// (organisations with their swarms, local swarms from a registry file, which
// rows may connect), the members section's gating and controls, the sign-in
// view's rules; and both bodies drawn in a headless frame.
#include "vumo/gui/account/account_views.hpp"

#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "vumo/gui/files/swarm_registry.hpp"
#include "vumo/gui/ui/headless_frame.hpp"

namespace vumo::gui::account {
namespace {

using account::ChooseHostedSwarm;
using account::ChooseLocalSwarm;
using account::OrgSwitcher;
using account::OrgSwitcherSnapshot;

files::SwarmEntry entry(std::string name, files::SwarmKind kind) {
  files::SwarmEntry e;
  e.name = std::move(name);
  e.kind = kind;
  if (kind == files::SwarmKind::Remote) e.url = "https://" + e.name + ".example";
  return e;
}

std::vector<std::string> names(const std::vector<SwarmRowView>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

TEST(GuiAccount, SwitcherRowsFollowTheOrganisationsTheirSwarmsAndTheRegistry) {
  vumo::testing::TempDir dir;
  files::SwarmRegistryFile registry(dir.path() / "swarms.toml");
  files::SwarmRegistry reg;
  reg.swarm = {entry("local", files::SwarmKind::Local), entry("far", files::SwarmKind::Remote),
               entry("beta", files::SwarmKind::Local)};
  ASSERT_TRUE(files::save_swarm_registry(registry, reg));

  OrgSwitcher sw;
  sw.loaded = true;  // nothing to load: the switcher only reads the registry on opening
  sw.orgs = {{"o1", "Acme", "owner", true}, {"o2", "Beta Co", "member", false}, {"o3", "Empty", "", false}};
  sw.swarms = {
      {"s1", "o1", "prod", "running", "https://prod.example"},
      {"s2", "o2", "stage", std::nullopt, "https://stage.example"},
      {"s3", "o1", "draft", std::nullopt, std::nullopt},
      {"s4", "o1", "plain", std::nullopt, "http://192.0.2.1"},
      {"s5", "o1", "near", std::nullopt, "http://127.0.0.1:8080"},
      {"s6", "o9", "stray", std::nullopt, "https://stray.example"},  // no listed organisation
      {"s7", "o1", "beta", std::nullopt, "https://beta.example"},
  };
  account::Auth auth;
  bool asked = true;
  (void)account::draw_org_switcher(sw, auth, registry, asked, "beta", false);
  EXPECT_TRUE(sw.open);

  const SwitcherRows rows = switcher_rows(OrgSwitcherSnapshot{sw, "beta", std::string("o1")});
  ASSERT_EQ(rows.orgs.size(), 3u);
  EXPECT_EQ(names(rows.orgs[0].swarms), (std::vector<std::string>{"prod", "draft", "plain", "near", "beta"}));
  EXPECT_EQ(names(rows.orgs[1].swarms), std::vector<std::string>{"stage"});
  EXPECT_TRUE(rows.orgs[2].swarms.empty());
  EXPECT_FALSE(rows.loading_row);
  EXPECT_FALSE(rows.no_orgs);

  const auto& o1 = rows.orgs[0].swarms;
  EXPECT_EQ(o1[0], (SwarmRowView{"prod", "running", false, ChooseHostedSwarm{"prod", "https://prod.example"}, {}}));
  EXPECT_EQ(o1[1], (SwarmRowView{"draft", {}, false, {}, "    (no url yet \u2014 publish in progress)"}));
  EXPECT_EQ(o1[2], (SwarmRowView{"plain", {}, false, {}, "(insecure address \u2014 not connectable)"}));
  EXPECT_EQ(o1[3], (SwarmRowView{"near", {}, false, ChooseHostedSwarm{"near", "http://127.0.0.1:8080"}, {}}));
  // A hosted and a local swarm named like the connection are both connected.
  EXPECT_TRUE(o1[4].connected);
  EXPECT_EQ(names(rows.local), (std::vector<std::string>{"local", "beta"}));
  EXPECT_EQ(rows.local[0].connect, std::optional<account::OrgSwarmChoice>(ChooseLocalSwarm{"local"}));
  EXPECT_TRUE(rows.local[1].connected);
  EXPECT_FALSE(rows.local[0].connected);
}

TEST(GuiAccount, MembersOnlyForAnOwnerOrAdminOfTheSignedInOrganisation) {
  OrgSwitcher sw;
  sw.orgs = {{"o1", "A", "owner", false},
             {"o2", "B", "admin", false},
             {"o3", "C", "Owner", false},
             {"o4", "D", "member", false}};
  const struct {
    std::optional<std::string> signed_in;
    std::vector<MembersPlace> places;
  } cases[] = {
      {"o1", {MembersPlace::Section, MembersPlace::SignInHint, MembersPlace::None, MembersPlace::None}},
      {"o2", {MembersPlace::SignInHint, MembersPlace::Section, MembersPlace::None, MembersPlace::None}},
      {std::nullopt, {MembersPlace::SignInHint, MembersPlace::SignInHint, MembersPlace::None, MembersPlace::None}},
  };
  for (const auto& c : cases) {
    const SwitcherRows rows = switcher_rows(OrgSwitcherSnapshot{sw, "", c.signed_in});
    std::vector<MembersPlace> places;
    for (const auto& block : rows.orgs) places.push_back(block.members);
    EXPECT_EQ(places, c.places) << c.signed_in.value_or("signed out");
  }
  // No organisations: the loading row while a load runs, else "no orgs found".
  OrgSwitcher empty;
  empty.loading = true;
  EXPECT_TRUE(switcher_rows(OrgSwitcherSnapshot{empty, "", {}}).loading_row);
  EXPECT_FALSE(switcher_rows(OrgSwitcherSnapshot{empty, "", {}}).no_orgs);
  empty.loading = false;
  EXPECT_TRUE(switcher_rows(OrgSwitcherSnapshot{empty, "", {}}).no_orgs);
  // A refresh with lists present keeps them and shows no loading row.
  sw.loading = true;
  EXPECT_FALSE(switcher_rows(OrgSwitcherSnapshot{sw, "", {}}).loading_row);
}

TEST(GuiAccount, EachMembersControlGivesItsRequest) {
  const struct {
    std::string email;
    bool busy;
    bool enabled;
  } invites[] = {{"a@", false, false}, {"a@b", false, true}, {"  a@b  ", false, true},
                 {"ab", false, false}, {"a@b", true, false}, {"   @ ", false, false}};
  for (const auto& c : invites) EXPECT_EQ(invite_enabled(c.email, c.busy), c.enabled) << "'" << c.email << "'";

  const account::OrgMember ann{"p1", "Ann", "ann@x", "member"};
  EXPECT_EQ(role_change(ann, "member"), std::nullopt);
  EXPECT_EQ(role_change(ann, "admin"), (std::pair<std::string, std::string>{"p1", "admin"}));
  EXPECT_EQ(member_shown_name({"p9", "", "", "admin"}), "p9");
  EXPECT_EQ(member_shown_name(ann), "Ann");
  EXPECT_EQ(invite_expiry_text(""), "");
  EXPECT_EQ(invite_expiry_text("2025-03-01T10:00:00Z"), "expires 2025-03-01");
  EXPECT_EQ(invite_expiry_text("2025-03-01"), "expires 2025-03-01");

  OrgSwitcher sw;
  EXPECT_FALSE(members_load_wanted(sw));  // collapsed
  sw.members_expanded = true;
  EXPECT_TRUE(members_load_wanted(sw));
  sw.members_busy = true;
  EXPECT_FALSE(members_load_wanted(sw));
  sw.members_busy = false;
  sw.members_loaded = true;
  EXPECT_FALSE(members_load_wanted(sw));
}

TEST(GuiAccount, TheSignInButtonNeedsAnEmailAPasswordAndNoSignInInFlight) {
  account::Auth auth;
  EXPECT_FALSE(sign_in_enabled(auth));
  auth.email_input = "   ";
  auth.password_input = "pw";
  EXPECT_FALSE(sign_in_enabled(auth));
  auth.email_input = " op@example.com ";
  EXPECT_TRUE(sign_in_enabled(auth));
  auth.password_input.clear();
  EXPECT_FALSE(sign_in_enabled(auth));
  auth.password_input = "pw";
  auth.signing_in = true;
  EXPECT_FALSE(sign_in_enabled(auth));
  EXPECT_EQ(sign_in_top_space(200), 0);
  EXPECT_EQ(sign_in_top_space(800), 240);
  EXPECT_EQ(sign_in_top_space(321), 0.5f);
  EXPECT_EQ(sign_in_top_space(320.03f), 0.0f);
}

TEST(GuiAccount, TheWayToThisMachinesBoardShowsWhileTheServiceIsOutOfReach) {
  const struct {
    std::optional<std::string> message;
    bool signing_in, shown;
  } cases[] = {
      {std::nullopt, false, false},
      {"login request failed: Could not resolve host: control.vumo.dev", false, true},
      {"token exchange request failed: Timeout was reached", false, true},
      {"login request failed: Could not resolve host: control.vumo.dev", true, false},  // trying again
      {"invalid credentials", false, false},
      {"login failed (503 Service Unavailable)", false, false},
      {std::string(kSessionExpired), false, false},
  };
  const common::LoginGate waiting{true};
  for (const auto& c : cases) {
    account::Auth auth;
    auth.message = c.message;
    auth.signing_in = c.signing_in;
    EXPECT_EQ(offline_way_shown(auth), c.shown) << c.message.value_or("(none)");
    // Drawn in a narrow window too: the long texts wrap rather than run off.
    for (const float width : {1280.f, 360.f}) {
      ui::HeadlessFrame narrow(width, 700);
      (void)narrow.run({}, [&] { return account::draw_login_layer(auth, &waiting, draw_sign_in_layout); });
      EXPECT_TRUE(narrow.window_drawn("login-layer"));
    }
  }
}

TEST(GuiAccount, TheSignInViewTakesTypedTextAndEnterInThePasswordSignsIn) {
  ui::HeadlessFrame frame(1280, 800);
  account::Auth auth;
  const common::LoginGate waiting{true};
  auto draw = [&](const ui::InputFrame& in) {
    return frame.run(in, [&] { return account::draw_login_layer(auth, &waiting, draw_sign_in_layout); });
  };
  for (int i = 0; i < 3; ++i) draw({});
  EXPECT_TRUE(frame.window_drawn("login-layer"));
  draw(ui::InputFrame{.text = "op@example.com"});
  EXPECT_EQ(auth.email_input, "op@example.com");
  ui::InputFrame tab;
  tab.keys_down = {ui::key_code(ui::Key::Tab)};
  draw(tab);
  draw({});
  draw(ui::InputFrame{.text = "pw"});
  EXPECT_EQ(auth.password_input, "pw");
  ui::InputFrame enter;
  enter.keys_down = {ui::key_code(ui::Key::Enter)};
  auto requests = draw(enter);
  EXPECT_TRUE(requests.sign_in);
  EXPECT_FALSE(requests.google);
  // An e-mail of blanks: Enter gives nothing.
  draw({});
  auth.email_input = "   ";
  requests = draw(enter);
  EXPECT_FALSE(requests.sign_in);
  // While a sign-in runs: nothing either.
  auth.email_input = "op@example.com";
  auth.signing_in = true;
  draw({});
  requests = draw(enter);
  EXPECT_FALSE(requests.sign_in);
}

TEST(GuiAccount, TheSwitcherBodyDrawsEveryPartAndAsksForTheMembersWhenExpanded) {
  ui::HeadlessFrame frame(1280, 800);
  OrgSwitcher sw;
  sw.orgs = {{"o1", "Acme", "owner", true}};
  sw.swarms = {{"s1", "o1", "box", "running", "https://box.example"}, {"s2", "o1", "draft", {}, {}}};
  sw.local_swarms = {"local"};
  sw.members_expanded = true;
  sw.invites = {{"i1", "bob@x", "member", "2025-03-01T10:00:00Z"}};
  sw.members = {{"p1", "Ann", "ann@x", "member"}};
  sw.member_status = account::MemberStatus{false, "couldn't send invite: seats full"};
  sw.load_error = "could not load swarms: x";
  sw.invite_email = "typed@x";
  auto out = frame.run({}, [&] {
    return account::draw_org_switcher_window(OrgSwitcherSnapshot{sw, "box", std::string("o1")}, draw_org_switcher_body);
  });
  EXPECT_TRUE(frame.window_drawn("org-switcher"));
  EXPECT_EQ(out.load_members, "o1");  // expanded and not loaded yet
  EXPECT_EQ(out.invite_email, "typed@x");
  EXPECT_EQ(out.invite_role, "member");
  EXPECT_FALSE(out.close || out.refresh || out.connect || out.invite || out.revoke || out.remove || out.change_role);
  // Signed into another organisation: no members section, nothing asked.
  out = frame.run({}, [&] {
    return account::draw_org_switcher_window(OrgSwitcherSnapshot{sw, "box", std::string("o2")}, draw_org_switcher_body);
  });
  EXPECT_FALSE(out.load_members);
}

}  // namespace
}  // namespace vumo::gui::account
