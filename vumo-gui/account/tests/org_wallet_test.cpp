// The organisation view's loads: the wallet readers, the join of swarms and
// provisions into box rows, and the two workers against the stub control
// plane (three independent credit parts; a missing swarms half as a note).
#include "vumo/gui/account/org_wallet.hpp"

#include <gtest/gtest.h>

#include "support/stub_control_plane.hpp"

namespace vumo::gui::account {
namespace {

using gui::testing::StubControlPlane;
using gui::testing::StubReply;

TEST(GuiOrgWallet, TheWalletAnswersAreReadOrRefused) {
  EXPECT_EQ(*parse_balance_record(R"({"balance_cents":500})"), (BalanceRecord{500, std::nullopt, std::nullopt, {}}));
  EXPECT_EQ(*parse_balance_record(R"({"balance_cents":-5,"deposits_cents":900,"charges_cents":1.5})"),
            (BalanceRecord{-5, 900, std::nullopt, {}}));
  EXPECT_EQ(*parse_auto_refill(R"({"enabled":true,"threshold_cents":100,"amount_cents":"x","card_on_file":false})"),
            (AutoRefillSettings{true, 100, std::nullopt, false, {}}));
  const struct {
    std::string error;
    std::string got;
  } refusals[] = {
      {"/balance response missing `balance_cents`", parse_balance_record(R"({"balance":500})").error()},
      {"/auto-refill response missing `enabled`", parse_auto_refill(R"({"enabled":"yes"})").error()},
      {"/charges response was not a JSON array", parse_charge_list(R"({"charges":[]})").error()},
      {"/me/provisions response was not a JSON array", parse_provision_list("{}").error()},
      {"/swarms response was not a JSON array", parse_box_swarm_list("7").error()},
  };
  for (const auto& r : refusals) EXPECT_EQ(r.got, r.error);
  EXPECT_EQ(parse_charge_list("[").error().rfind("bad /charges response: ", 0), 0u);
  EXPECT_EQ(parse_auto_refill("").error().rfind("bad /auto-refill response: ", 0), 0u);

  auto charges = parse_charge_list(R"([
      {"charge_cents":12,"model":"m1","input_tokens":100,"output_tokens":20,"ts":"2025-03-04T10:00:00Z"},
      {"model":"no cents"},
      {"charge_cents":3}])");
  ASSERT_TRUE(charges);
  const std::vector<ChargeRecord> want = {{12, "m1", 100, 20, "2025-03-04T10:00:00Z", {}}, {3, "", 0, 0, "", {}}};
  EXPECT_EQ(*charges, want);
}

TEST(GuiOrgWallet, SwarmsAndProvisionsJoinIntoBoxRows) {
  const std::vector<BoxSwarm> swarms = {{"s1", "o1", "s1", std::nullopt},
                                        {"s2", "o2", "other org", "https://two.example"},
                                        {"", "o1", "idless", "https://idless.example"},
                                        {"s3", "o1", "no box", std::nullopt}};
  const std::vector<ProvisionSummary> provisions = {
      {"s1", "tpl", "running", "https://box1.example", "2025-03-04T10:00:00Z"},
      {"s1", "tpl", "second of s1", "https://late.example", "2025-05-01"},
      {std::nullopt, "", "provisioning", std::nullopt, "T10:00"},
      {"s2", "for s2", "stopped", "https://b2.example", ""},
      {"gone", "orphan", std::nullopt, std::nullopt, "2024-12-31T23:59:59Z"}};
  const std::vector<SwarmBoxRow> with_org = {
      {"s1", "running", "https://box1.example", "2025-03-04"},
      {"idless", std::nullopt, "https://idless.example", std::nullopt},
      {"no box", std::nullopt, std::nullopt, std::nullopt},
      {"(box)", "provisioning", std::nullopt, std::nullopt},      // "T10:00" has no date
      {"for s2", "stopped", "https://b2.example", std::nullopt},  // its swarm is another org's
      {"orphan", std::nullopt, std::nullopt, "2024-12-31"}};
  EXPECT_EQ(merge_swarm_box_rows(swarms, provisions, "o1"), with_org);
  const auto all = merge_swarm_box_rows(swarms, provisions, std::nullopt);
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[1], (SwarmBoxRow{"other org", "stopped", "https://two.example", std::nullopt}));
  EXPECT_EQ(all[4].name, "(box)");
  EXPECT_EQ(all[5].name, "orphan");

  EXPECT_EQ(iso_date_part("2025-03-04"), "2025-03-04");
  EXPECT_EQ(iso_date_part("T12:00"), "");
  EXPECT_EQ(iso_date_part("2025-03-04T12:00T"), "2025-03-04");
}

TEST(GuiOrgWallet, CreditPartsLoadIndependentlyUnderTheEncodedOrg) {
  StubControlPlane cp;
  cp.on("GET", "/orgs/o%2F1/balance", StubReply{503, ""});
  cp.on("GET", "/orgs/o%2F1/auto-refill", StubReply{200, R"({"enabled":false})"});
  cp.on("GET", "/orgs/o%2F1/charges", StubReply{200, R"([{"charge_cents":7,"model":"m"}])"});
  auto loaded = run_org_credits_worker({cp.url(), "tok-1"}, "o/1");
  ASSERT_FALSE(loaded.balance);
  EXPECT_EQ(loaded.balance.error(), "/orgs/o%2F1/balance failed (503 Service Unavailable)");
  ASSERT_TRUE(loaded.auto_refill);
  EXPECT_FALSE(loaded.auto_refill->enabled);
  ASSERT_TRUE(loaded.charges);
  EXPECT_EQ(loaded.charges->size(), 1u);
  EXPECT_EQ(cp.seen().size(), 3u);
}

TEST(GuiOrgWallet, AMissingSwarmsHalfBecomesANote) {
  const std::string swarms = R"([{"id":"s1","org_id":"o1","name":"alpha"}])";
  const std::string provisions = R"([{"swarm_id":"s1","status_message":"up","template_ref":"t"},
                                     {"template_ref":"loose"}])";
  struct Case {
    StubReply swarms, provisions;
    std::vector<std::string> names;  // of the rows; none: the rows failed
    std::optional<std::string> note, error;
  } cases[] = {
      {{200, swarms}, {200, provisions}, {"alpha", "loose"}, std::nullopt, std::nullopt},
      {{200, swarms},
       {500, ""},
       {"alpha"},
       "couldn't load live box status (/me/provisions failed (500 Internal Server Error))",
       std::nullopt},
      {{401, ""},
       {200, provisions},
       {"t", "loose"},
       "couldn't load the swarm list (unauthorized \u2014 sign in again)",
       std::nullopt},
      {{500, ""}, {500, ""}, {}, std::nullopt, "/swarms failed (500 Internal Server Error)"},
  };
  for (const auto& c : cases) {
    StubControlPlane cp;
    cp.on("GET", "/swarms", c.swarms);
    cp.on("GET", "/me/provisions", c.provisions);
    auto loaded = run_org_swarms_worker({cp.url(), "tok-1"}, "o1");
    EXPECT_EQ(cp.count("GET", "/me/provisions"), 1u);
    EXPECT_EQ(loaded.note, c.note);
    if (c.error) {
      ASSERT_FALSE(loaded.rows);
      EXPECT_EQ(loaded.rows.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(loaded.rows) << loaded.rows.error();
    std::vector<std::string> names;
    for (const auto& r : *loaded.rows) names.push_back(r.name);
    EXPECT_EQ(names, c.names);
  }
}

}  // namespace
}  // namespace vumo::gui::account
