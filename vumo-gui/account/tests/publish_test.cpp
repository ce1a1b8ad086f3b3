// Publishing without a window: the board packaged as the swarm file (masked
// values left out and named, the size limit, the refusals in their order),
// the launch watcher against the stub control plane, the band's messages
// and re-check, and the subscription box watch.
#include "vumo/gui/account/publish.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/stub_control_plane.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/gui/account/publish_band.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::account {
namespace {

using namespace std::chrono_literals;
using gui::testing::StubControlPlane;
using gui::testing::StubReply;
using gui::testing::StubSeen;
using nlohmann::json;
namespace ev = billing_event;
namespace pc = protocol;

struct Lines {
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> all = std::make_shared<std::vector<std::string>>();
  base::Log log() const {
    return base::Log([mu = mu, all = all](const base::LogRecord& r) {
      std::lock_guard lock(*mu);
      all->push_back(base::log_line(r));
    });
  }
  std::vector<std::string> get() const {
    std::lock_guard lock(*mu);
    return *all;
  }
  size_t count(const std::string& line) const {
    auto v = get();
    return static_cast<size_t>(std::count(v.begin(), v.end(), line));
  }
};

std::vector<BillingEvent> drain(Billing& b) {
  std::vector<BillingEvent> out;
  while (auto e = b.rx->try_recv()) out.push_back(std::move(*e));
  return out;
}

// A board as the client holds it: node entities with their components.
struct Board {
  ecs::World world;
  ecs::Entity node(std::string id, std::string name) {
    return world.spawn(pc::NodeId{std::move(id)}, pc::NodeName{std::move(name)}, pc::GridPos{}, pc::GridSize{2, 2});
  }
};

TEST(GuiPublishPackage, TheTableOfNodesBecomesTheSnapshotWithMaskedValuesLeftOutAndNamed) {
  Board board;
  auto& w = board.world;
  // Waiting in the tray: published like a placed node.
  const auto tray = board.node("n1", "Tray");
  w.insert(tray, pc::GridPos{7, -3}, pc::Unplaced{"agent-1"});
  w.insert(board.node("n2", "Hook"),
           pc::TriggerConfig{pc::trigger::Webhook{"/in", std::string("***"), {pc::HttpMethod::Post}}});
  w.insert(board.node("n3", "Fetch"),
           pc::TriggerConfig{pc::trigger::HttpFetch{
               pc::HttpMethod::Get, "https://api.example/x", {{"Accept", "text/plain"}, {"X-Key", "***"}}, "", 5000}});
  w.insert(board.node("n4", "Prompt"), pc::PromptTemplate{""});
  w.insert(board.node("n5", "Tool"), pc::ToolConfig{"search", "", "web"});
  w.insert(board.node("n6", "Timer"), pc::TriggerConfig{pc::trigger::Timer{0, "tick"}}, pc::TriggerEnabled{false});
  w.insert(board.node("n7", "Templ"), pc::PromptTemplate{"say {x}"});
  w.spawn(pc::WireLink{"n1", "n2"});

  const PublishPackage pkg = build_publish_package(w);
  const auto& s = pkg.snapshot;
  ASSERT_EQ(s.agents.size(), 7u);
  EXPECT_EQ(s.agents[0].gx, 7);
  EXPECT_EQ(s.agents[0].gy, -3);
  EXPECT_FALSE(s.agents[0].unplaced);
  EXPECT_EQ(s.agents[1].webhook_path, "/in");
  ASSERT_EQ(s.webhook_loaders.size(), 1u);
  EXPECT_EQ(s.webhook_loaders[0].path, "/in");
  EXPECT_FALSE(s.webhook_loaders[0].secret);
  ASSERT_EQ(s.http_fetch_loaders.size(), 1u);
  EXPECT_EQ(s.http_fetch_loaders[0].headers, (core::HttpHeaders{{"Accept", "text/plain"}}));
  EXPECT_EQ(s.agents[4].tool_id, "search");
  EXPECT_EQ(s.agents[4].capability, "web");
  EXPECT_FALSE(s.agents[4].tool_env_var);
  ASSERT_EQ(s.loaders.size(), 1u);
  EXPECT_EQ(s.loaders[0].schedule, "0ms");
  EXPECT_FALSE(s.loaders[0].enabled);
  ASSERT_EQ(s.prompt_loaders.size(), 1u);  // the empty template has none
  EXPECT_EQ(s.prompt_loaders[0].node_id, "n7");
  ASSERT_EQ(s.wires.size(), 1u);
  EXPECT_EQ(pkg.set_again, (std::vector<std::string>{"webhook secret of Hook", "header X-Key of Fetch"}));
  EXPECT_EQ(set_again_text(pkg.set_again), "set again on the box: webhook secret of Hook, header X-Key of Fetch");

  // The mask reaches the file nowhere.
  auto file = render_publish_file(pkg.snapshot);
  ASSERT_TRUE(std::holds_alternative<std::string>(file));
  EXPECT_EQ(std::get<std::string>(file).find("***"), std::string::npos);
  EXPECT_NE(std::get<std::string>(file).find("/in"), std::string::npos);
}

// The package of a one-node board whose document makes its serialized text `size` bytes long.
PublishPackage board_of_size(size_t size) {
  Board board;
  const auto doc = board.node("d1", "Doc");
  board.world.insert(doc, pc::NodeKindTag{pc::ProtocolNodeKind::Context}, pc::DocText{"x"});
  auto probe = std::get<std::string>(render_publish_file(build_publish_package(board.world).snapshot));
  board.world.insert(doc, pc::DocText{std::string(size - probe.size() + 1, 'x')});
  return build_publish_package(board.world);
}

PublishPackage one_node(std::string id, std::string name, std::optional<std::string> system_prompt = std::nullopt) {
  Board board;
  const auto n = board.node(std::move(id), std::move(name));
  if (system_prompt) board.world.insert(n, pc::SystemPrompt{std::move(*system_prompt)});
  return build_publish_package(board.world);
}

TEST(GuiPublishPackage, TheSizeLimitAndTheRefusalsComeInTheirOrder) {
  StubControlPlane cp;
  cp.on("POST", "/provision", StubReply{500, ""});
  Lines lines;
  Billing billing;
  PublishStatus status;
  auto submit = [&](PublishPackage package, std::optional<std::string> token) {
    PublishInputs in{std::move(package), std::move(token), cp.url(), 1ms};
    process_publish_request(in, billing, status, lines.log());
  };
  // Exactly at the limit goes to the watcher.
  auto at_limit = board_of_size(kBootPathLimit);
  ASSERT_EQ(std::get<std::string>(render_publish_file(at_limit.snapshot)).size(), kBootPathLimit);
  submit(at_limit, "tok");
  for (int i = 0; i < 300 && cp.count("POST", "/provision") == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(cp.count("POST", "/provision"), 1u);
  EXPECT_EQ(json::parse(cp.seen_at("POST", "/provision")[0].body)["swarm_file"].get<std::string>().size(),
            kBootPathLimit);
  common::workers().stop_and_join(2s);
  (void)drain(billing);
  // One byte more is refused with 40 KB as both figures.
  submit(board_of_size(kBootPathLimit + 1), "tok");
  auto events = drain(billing);
  ASSERT_EQ(events.size(), 1u);
  const auto& big = std::get<ev::LaunchFailed>(events[0]);
  EXPECT_FALSE(big.error);
  EXPECT_NE(big.status.find("(40 KB; the current limit is 40 KB)"), std::string::npos) << big.status;
  EXPECT_EQ(cp.count("POST", "/provision"), 1u);

  // Signed out with a pasted secret: the refusal, not the sign-in message.
  submit(one_node("s1", "Leaky", "use sk-ant-api03-abcdefghijklmnopqrstuvwxyz"), std::nullopt);
  events = drain(billing);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ev::LaunchFailed>(events[0]).status.rfind("Publish was refused: part of your board", 0), 0u);
  EXPECT_NE(std::get<ev::LaunchFailed>(events[0]).error->find("Leaky"), std::string::npos);
  // Signed out with a clean board: the serialized line first, then the sign-in refusal.
  const size_t before = lines.get().size();
  submit(one_node("c1", "Clean"), std::nullopt);
  events = drain(billing);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ev::LaunchFailed>(events[0]).status,
            "You're not signed in \u2014 sign in from the account menu, then press Publish again.");
  auto all = lines.get();
  ASSERT_EQ(all.size(), before + 2);
  EXPECT_EQ(all[before].rfind("[publish] serialized 1 nodes + 0 wires", 0), 0u) << all[before];
  EXPECT_EQ(all[before + 1], "[publish] not signed in \u2014 sign in first, then Publish.");
}

// The watcher run to its end on this thread, its messages in order.
std::vector<BillingEvent> watch(StubControlPlane& cp, const std::string& base_suffix, Lines& lines,
                                WatchLimits limits = {}) {
  Billing billing;
  limits.poll_interval = 1ms;
  watch_provision(billing.tx, cp.url() + base_suffix, "agents = []", "tok", lines.log(), limits);
  return drain(billing);
}

TEST(GuiPublishWatch, SubmissionAnswersBecomeTheirMessages) {
  StubControlPlane cp;
  Lines lines;
  // Trailing "/"s: one "/" before "provision"; 402 without a body.
  cp.on("POST", "/provision", StubReply{402, ""});
  auto events = watch(cp, "///", lines);
  ASSERT_EQ(cp.count("POST", "/provision"), 1u);
  EXPECT_EQ(cp.seen_at("POST", "/provision")[0].headers.at("authorization"), "Bearer tok");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ev::Failure>(events[0]).error,
            "Publish is blocked: your org isn't funded \u2014 add a card to launch. \u2014 open Billing from the "
            "account menu, then press Publish again.");
  EXPECT_EQ(lines.count("[publish] PAYMENT REQUIRED: your org isn't funded \u2014 add a card to launch."), 1u);
  // The payment codes.
  cp.on("POST", "/provision", StubReply{402, R"({"code":"no_card"})"});
  events = watch(cp, "", lines);
  EXPECT_EQ(std::get<ev::NeedsBox>(events.at(0)).swarm_file, "agents = []");
  cp.on("POST", "/provision", StubReply{402, R"({"code":"balance_empty"})"});
  EXPECT_TRUE(std::holds_alternative<ev::NeedsFunds>(watch(cp, "", lines).at(0)));
  // 500 with an empty body: no error, the status in the text.
  cp.on("POST", "/provision", StubReply{500, ""});
  events = watch(cp, "", lines);
  const auto& failed = std::get<ev::LaunchFailed>(events.at(0));
  EXPECT_FALSE(failed.error);
  EXPECT_NE(failed.status.find("(HTTP 500 Internal Server Error)"), std::string::npos);
  // Missing job_id: the polls ask for the empty id.
  cp.on("POST", "/provision", StubReply{200, "{}"});
  cp.on("GET", "/provision/", StubReply{200, R"({"status":"live","box_url":"https://b-1.example"})"});
  events = watch(cp, "", lines);
  EXPECT_EQ(cp.count("GET", "/provision/"), 1u);
  EXPECT_EQ(std::get<ev::LaunchLive>(events.back()).box_url, "https://b-1.example");
}

TEST(GuiPublishWatch, PollsPrintAStatusOnceAndOnlyFiveFailuresInARowEndTheWatch) {
  StubControlPlane cp;
  Lines lines;
  // An id that would climb out of its segment is sent as one encoded segment.
  cp.on("POST", "/provision", StubReply{200, R"({"job_id":"x/../y"})"});
  auto polls = std::make_shared<int>(0);
  // 4 failures, a success, 4 failures, a success with the same message, then 5 failures.
  cp.on_call("GET", "/provision/x%2F..%2Fy", [polls](const StubSeen&) {
    const int n = ++*polls;
    if (n == 5 || n == 10) return StubReply{200, R"({"status":"building","status_message":"Booting"})"};
    return StubReply{503, ""};
  });
  auto events = watch(cp, "", lines);
  EXPECT_EQ(*polls, 15);
  for (const auto& s : cp.seen()) EXPECT_NE(s.path, "/y") << "the id left its segment";
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<ev::LaunchStatus>(events[0]).text, "Queued \u2014 your box will start building in a moment\u2026");
  EXPECT_EQ(std::get<ev::LaunchStatus>(events[1]).text, "Booting");
  EXPECT_EQ(std::get<ev::LaunchLostContact>(events[2]).provision_id, "x/../y");
  EXPECT_EQ(lines.count("[publish]   Booting (status: building)"), 1u);
  EXPECT_EQ(lines.count("[publish] poll failed (503 Service Unavailable)"), 13u);
}

TEST(GuiPublishWatch, FailuresCarryTheirStageTextAndTheCeilingHandsBackTheBand) {
  StubControlPlane cp;
  Lines lines;
  cp.on("POST", "/provision", StubReply{200, R"({"job_id":"j1"})"});
  struct Case {
    std::string body;
    std::string status;
    std::string line;
  };
  const std::vector<Case> cases{
      {R"({"status":"failed","status_message":"Quota hit","failure_cause":"quota","substate":"dns","error":"e"})",
       "Quota hit", "[publish] FAILED (cause: quota, substate: dns): e"},
      {R"({"status":"failed","status_message":"Stage","substate":"dns"})", *failed_stage_text("dns"),
       "[publish] FAILED (cause: -, substate: dns): unknown error"},
      {R"({"status":"failed","status_message":"Plain"})", "Plain",
       "[publish] FAILED (cause: -, substate: -): unknown error"},
  };
  for (const auto& c : cases) {
    cp.on("GET", "/provision/j1", StubReply{200, c.body});
    auto events = watch(cp, "", lines);
    EXPECT_EQ(std::get<ev::LaunchFailed>(events.back()).status, c.status) << c.body;
    EXPECT_EQ(lines.count(c.line), 1u) << c.line;
  }
  // Live without a box URL.
  cp.on("GET", "/provision/j1", StubReply{200, R"({"status":"live"})"});
  EXPECT_EQ(std::get<ev::LaunchStatus>(watch(cp, "", lines).back()).text, "Your swarm is live!");
  // The slow mark before the poll after it, then the ceiling with the last status.
  cp.on("GET", "/provision/j1", StubReply{200, R"({"status":"building"})"});
  WatchLimits limits;
  limits.slow_mark = 2;
  limits.poll_ceiling = 4;
  auto events = watch(cp, "", lines, limits);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(std::get<ev::LaunchStatus>(events[1]).text, "building");
  EXPECT_EQ(std::get<ev::LaunchSlow>(events[2]).provision_id, "j1");
  const auto& unwatched = std::get<ev::LaunchUnwatched>(events[3]);
  EXPECT_EQ(unwatched.provision_id, "j1");
  EXPECT_EQ(unwatched.last_status, "building");
}

TEST(GuiPublishBand, LaunchMessagesSetTheBandAndItsCheckAgain) {
  Billing billing;
  PublishStatus status;
  Lines lines;
  auto apply = [&](BillingEvent e) { return apply_band_side(billing, status, e, lines.log()); };
  apply(ev::LaunchUnwatched{std::string("p1"), std::string("   ")});
  ASSERT_TRUE(status.band);
  EXPECT_EQ(status.band->state, BandState::Unwatched);
  EXPECT_EQ(status.band->text.find("last status"), std::string::npos);
  EXPECT_EQ(status.band->provision_id, "p1");
  apply(ev::LaunchUnwatched{std::nullopt, std::nullopt});
  EXPECT_EQ(status.band->text.rfind("We stopped waiting for that checkout", 0), 0u);
  apply(ev::LaunchFailed{std::string("boom"), "It failed"});
  EXPECT_EQ(*status.band, (PublishBand{"It failed", std::string("boom"), std::nullopt, false, BandState::Failed}));
  EXPECT_EQ(billing.error, "It failed");
  EXPECT_EQ(apply(ev::LaunchLive{"https://b-42.boxes.example:443/x"}), "https://b-42.boxes.example:443/x");
  EXPECT_EQ(status.band->text, "Your swarm is live! Connecting to b-42\u2026");
  for (const auto& [url, name] : std::vector<std::pair<std::string, std::string>>{{"https://b-42.a.b", "b-42"},
                                                                                  {"http://b-42:8080/p", "b-42"},
                                                                                  {"https://.x.y", "swarm"},
                                                                                  {"http://", "swarm"},
                                                                                  {"https://https://b-7.z", "b-7"}}) {
    EXPECT_EQ(swarm_name_from_box_url(url), name) << url;
  }

  // CHECK AGAIN: a re-check of the id as one segment; 502 keeps the id.
  StubControlPlane cp;
  cp.on("GET", "/provision/p%3F1", StubReply{502, ""});
  status.band = PublishBand{"x", std::nullopt, std::string("p?1"), false, BandState::LostContact};
  apply_band_requests(status, billing, std::string("tok"), PublishBandRequests{std::string("p?1"), false, false});
  EXPECT_EQ(status.band->text, "Checking on your launch\u2026");
  std::optional<BillingEvent> answer;
  for (int i = 0; i < 300 && !answer; ++i) {
    answer = billing.rx->try_recv();
    if (!answer) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<ev::LaunchLostContact>(*answer).provision_id, "p?1");
  EXPECT_EQ(cp.count("GET", "/provision/p%3F1"), 1u);
  // Signed out: a failed band through the channel.
  apply_band_requests(status, billing, std::nullopt, PublishBandRequests{std::string("p?1"), false, false});
  auto events = drain(billing);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ev::LaunchFailed>(events[0]).status,
            "You're signed out \u2014 sign in from the account menu, then check again.");
  // A re-check finding it live without a URL, or still going.
  EXPECT_EQ(std::get<ev::LaunchStatus>(launch_event_from_status(json{{"status", "live"}}, "p")).text,
            "Your swarm is live!");
  const auto going = std::get<ev::LaunchUnwatched>(launch_event_from_status(json{{"status", "building"}}, "p"));
  EXPECT_EQ(going.last_status, "building");
  apply_band_requests(status, billing, std::nullopt, PublishBandRequests{std::nullopt, false, true});
  EXPECT_TRUE(status.empty());
  common::workers().stop_and_join(2s);
}

// Every request some click on the band's body makes, scanning the body's rows.
PublishBandRequests clicks_on(const PublishBand& b) {
  ui::HeadlessFrame frame;
  PublishBandRequests seen;
  auto run = [&](const ui::InputFrame& in) {
    PublishBandRequests asked;
    frame.run(in, [&] {
      ui::in_window("band", {20, 30}, {600, 160}, [&] { draw_publish_band_body(b, {}, {}, asked); });
    });
    return asked;
  };
  (void)run({});
  for (float y = 32; y < 190; y += 4) {
    for (float x = 22; x < 620; x += 6) {
      ui::InputFrame in;
      in.mouse_x = x;
      in.mouse_y = y;
      in.mouse_down[0] = true;
      (void)run(in);
      in.mouse_down[0] = false;
      auto asked = run(in);
      if (asked.check_again) seen.check_again = asked.check_again;
      seen.toggle_details |= asked.toggle_details;
      seen.dismiss |= asked.dismiss;
    }
  }
  return seen;
}

TEST(GuiPublishBand, TheBodyOffersCheckAgainOnlyWhileUnwatchedOrOutOfContactWithAnId) {
  struct Case {
    BandState state;
    std::optional<std::string> id;
    std::optional<std::string> detail;
    bool check_again;
  };
  for (const Case& c : std::vector<Case>{{BandState::Unwatched, "p1", std::nullopt, true},
                                         {BandState::LostContact, "p1", "why", true},
                                         {BandState::Unwatched, std::nullopt, std::nullopt, false},
                                         {BandState::InProgress, "p1", std::nullopt, false},
                                         {BandState::Slow, "p1", "why", false},
                                         {BandState::Failed, "p1", std::nullopt, false}}) {
    PublishBand b{"Status", c.detail, c.id, true, c.state};
    const auto seen = clicks_on(b);
    EXPECT_EQ(seen.check_again.has_value(), c.check_again) << static_cast<int>(c.state);
    if (c.check_again) {
      EXPECT_EQ(seen.check_again, c.id);
    }
    EXPECT_EQ(seen.toggle_details, c.detail.has_value()) << static_cast<int>(c.state);
    EXPECT_TRUE(seen.dismiss);
  }
  EXPECT_EQ(band_colours(BandState::Failed).text, (ui::Rgba8{255, 128, 128, 255}));
  EXPECT_EQ(band_colours(BandState::Slow).stroke, (ui::Rgba8{255, 176, 48, 255}));
  EXPECT_EQ(band_colours(BandState::InProgress).stroke, (ui::Rgba8{204, 0, 0, 255}));
}

json box(const std::string& id, const std::string& ref, const std::string& st, const std::string& message = "") {
  json b{{"id", id}, {"template_ref", ref}, {"status", st}};
  if (!message.empty()) b["status_message"] = message;
  return b;
}

std::vector<BillingEvent> box_watch(StubControlPlane& cp, uint32_t polls = 360) {
  Billing billing;
  BoxWatchLimits limits{1ms, polls};
  run_box_watch_worker(billing.tx, cp.url() + "/", "tok", limits);
  return drain(billing);
}

TEST(GuiPublishBoxWatch, TheBoxThatAppearedAfterTheCheckoutIsFollowedToItsEnd) {
  StubControlPlane cp;
  auto calls = std::make_shared<int>(0);
  // Two older boxes form the baseline; a third appears, builds twice with one text, then goes live.
  cp.on_call("GET", "/me/provisions", [calls](const StubSeen&) {
    const int n = ++*calls;
    json list = json::array({box("old-1", "subscription:2gb", "live"), box("old-2", "subscription:4gb", "failed"),
                             box("other", "subscription", "building")});
    if (n >= 3) list.push_back(box("new-1", "subscription:4gb", n < 5 ? "building" : "live", "Installing"));
    if (n >= 5) list.back()["box_url"] = "https://b-9.example";
    return StubReply{200, list.dump()};
  });
  auto events = box_watch(cp);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<ev::LaunchStatus>(events[0]).text.rfind("Waiting for checkout", 0), 0u);
  EXPECT_EQ(std::get<ev::LaunchStatus>(events[1]).text, "Installing");
  EXPECT_EQ(std::get<ev::LaunchLive>(events[2]).box_url, "https://b-9.example");

  // No box before: the first subscription box counts; its failure ends the watch.
  auto later = std::make_shared<int>(0);
  cp.on_call("GET", "/me/provisions", [later](const StubSeen&) {
    if ((*later)++ == 0) return StubReply{200, "[]"};
    return StubReply{200, json::array({box("b1", "subscription:2gb", "failed")}).dump()};
  });
  events = box_watch(cp);
  EXPECT_EQ(std::get<ev::LaunchFailed>(events.back()).status, "Building your box\u2026");

  // Nothing new within the polls: unwatched, no id, no status — CHECK AGAIN has nothing to ask.
  cp.on("GET", "/me/provisions", StubReply{200, json::array({box("x", "subscription-4gb", "building")}).dump()});
  events = box_watch(cp, 5);
  const auto& unwatched = std::get<ev::LaunchUnwatched>(events.back());
  EXPECT_FALSE(unwatched.provision_id);
  EXPECT_FALSE(unwatched.last_status);
  EXPECT_EQ(cp.count("GET", "/me/provisions"), 5u + 2 + 6);
}

TEST(GuiPublishBoxWatch, AfterTheLastPollTheBandOffersCheckAgainWhichAsksOnce) {
  StubControlPlane cp;
  auto calls = std::make_shared<int>(0);
  cp.on_call("GET", "/me/provisions", [calls](const StubSeen&) {
    if ((*calls)++ == 0) return StubReply{200, "[]"};
    return StubReply{200, json::array({box("b/2", "subscription:2gb", "building", "Provisioning")}).dump()};
  });
  auto events = box_watch(cp, 3);
  const auto unwatched = std::get<ev::LaunchUnwatched>(events.back());
  EXPECT_EQ(unwatched.provision_id, "b/2");
  EXPECT_EQ(unwatched.last_status, "Provisioning");
  Billing billing;
  PublishStatus status;
  apply_band_side(billing, status, unwatched, base::Log::discard());
  EXPECT_EQ(status.band->state, BandState::Unwatched);
  cp.on("GET", "/provision/b%2F2", StubReply{200, R"({"status":"failed","status_message":"Gone"})"});
  apply_band_requests(status, billing, std::string("tok"), PublishBandRequests{status.band->provision_id});
  common::workers().stop_and_join(2s);
  auto answers = drain(billing);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(std::get<ev::LaunchFailed>(answers[0]).status, "Gone");
  EXPECT_EQ(cp.count("GET", "/provision/b%2F2"), 1u);
}

}  // namespace
}  // namespace vumo::gui::account
