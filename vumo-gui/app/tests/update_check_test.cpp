#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <imgui.h>

#include "file_text.hpp"
#include "scoped_env.hpp"
#include "support/fake_opener.hpp"
#include "support/stub_http_server.hpp"
#include "vumo/gui/app/update_check.hpp"
#include "vumo/gui/common/open_url.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/ui/headless_frame.hpp"

namespace vumo::gui::app {
namespace {

using namespace std::chrono_literals;
using gui::testing::StubHttpServer;
using gui::testing::StubReply;
using vumo::testing::read_text_file;
using vumo::testing::TempDir;
using vumo::testing::write_text_file;

constexpr int64_t kNow = 1'700'000'000;

struct Lines {
  std::mutex mu;
  std::vector<std::string> lines;
  common::GuiEventFn fn() {
    return [this](std::string_view level, std::string_view component, std::string_view text) {
      std::lock_guard lock(mu);
      lines.push_back(std::string(level) + " " + std::string(component) + " " + std::string(text));
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return lines;
  }
};

class GuiUpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_.start();
    ASSERT_TRUE(stub_.running());
    env_.manifest_url = stub_.url() + "/latest/latest.json";
    env_.stamp_path = dir_.path() / "update-check.json";
    env_.now_s = [] { return kNow; };
    env_.http = common::curl_http_client();
    env_.emit = lines_.fn();
    env_.open_url = [this](std::string_view url) {
      opened_.emplace_back(url);
      return base::Result<void>(base::Ok());
    };
    env_.protocol_revision = 5;
  }
  void serve(const std::string& body, int status = 200) {
    stub_.on("GET", "/latest/latest.json", StubReply{status, body});
  }
  // One run's decision and, if it checked, the worker's answer.
  std::optional<PendingUpdate> run_once(Updater& u) {
    const bool checked = maybe_check_for_update(u, env_);
    if (checked) {
      for (int i = 0; i < 400 && !u.available && u.rx->size() == 0; ++i) std::this_thread::sleep_for(5ms);
      common::join_workers_at_exit(base::Log::discard());
    }
    receive_update_check(u);
    return u.available;
  }
  TempDir dir_;
  StubHttpServer stub_;
  UpdateCheckEnv env_;
  Lines lines_;
  std::vector<std::string> opened_;
};

TEST(GuiUpdateVersions, CompareTable) {
  struct Case {
    const char* text;
    std::optional<std::array<uint64_t, 3>> want;
  };
  using V = std::array<uint64_t, 3>;
  const Case cases[] = {
      {"0.9.0", V{0, 9, 0}},     {"v0.9.0-beta", V{0, 9, 0}},
      {"0.9.1", V{0, 9, 1}},     {"v0.10", V{0, 10, 0}},
      {"1.0.0-rc1", V{1, 0, 0}}, {"0.9.1.7", V{0, 9, 1}},
      {"0.9", V{0, 9, 0}},       {"vv1.2.3", V{1, 2, 3}},
      {"+1.+2.+3", V{1, 2, 3}},  {"0.9.", std::nullopt},
      {"latest", std::nullopt},  {"1", std::nullopt},
      {"1.x.0", std::nullopt},   {"1.-2.0", std::nullopt},
      {"", std::nullopt},        {"18446744073709551616.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << c.text;
  EXPECT_GT(*parse_version("0.10"), *parse_version("0.9.9"));
}

TEST_F(GuiUpdateCheck, NewerVersionsAndUpToDateOnes) {
  struct Case {
    const char* version;
    bool newer;
  };
  const Case cases[] = {{"0.9.0", false},  {"v0.9.0-beta", false}, {"0.8.9", false},
                        {"latest", false}, {"0.9.", false},        {"0.9.1", true},
                        {"v0.10", true},   {"1.0.0-rc1", true},    {"0.9.1.7", true}};
  for (const auto& c : cases) {
    serve(fmt::format(R"({{"version":"{}","artifacts":{{"linux-x86_64":{{"url":"https://d.example/j.tgz"}}}}}})",
                      c.version));
    auto got = fetch_update_manifest(env_);
    EXPECT_EQ(got.has_value(), c.newer) << c.version;
  }
  auto lines = lines_.get();
  EXPECT_EQ(lines.front(), "INFO update event=up-to-date current=0.9.0 latest=0.9.0");
  EXPECT_EQ(lines.back(),
            "INFO update event=available current=0.9.0 latest=0.9.1.7 protocol_ok=true url=https://d.example/j.tgz");
}

TEST_F(GuiUpdateCheck, ProtocolBoundsAndFailures) {
  struct Case {
    std::string body;
    int status;
    std::optional<bool> protocol_ok;  // none: no update
    std::string line_start;
  };
  const std::string art = R"("artifacts":{"linux-x86_64":{"url":"https://d/x"}})";
  const std::vector<Case> cases = {
      {R"({"version":"1.0.0","min_protocol":1,)" + art + "}", 200, true, "INFO update event=available"},
      {R"({"version":"1.0.0","min_protocol":1,"max_protocol":4,)" + art + "}", 200, false,
       "INFO update event=available"},
      {R"({"version":"1.0.0","min_protocol":5,"max_protocol":5,)" + art + "}", 200, true,
       "INFO update event=available"},
      {R"({"version":"1.0.0","artifacts":{"macos-arm64":{"url":"https://d/m"}}})", 200, std::nullopt,
       "WARN update event=check-failed detail=no-artifact platform=linux-x86_64 latest=1.0.0"},
      {R"({"version":"1.0.0"})", 200, std::nullopt,
       "WARN update event=check-failed detail=no-artifact platform=linux-x86_64 latest=1.0.0"},
      {"{}", 200, std::nullopt, "WARN update event=check-failed detail=parse "},
      {"oops", 503, std::nullopt, "WARN update event=check-failed detail=fetch "},
      {R"({"version":"1.0.0","pad":")" + std::string(2 << 20, 'p') + "\"}", 200, std::nullopt,
       "WARN update event=check-failed detail=fetch answer larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    lines_.lines.clear();
    serve(c.body, c.status);
    auto got = fetch_update_manifest(env_);
    ASSERT_EQ(got.has_value(), c.protocol_ok.has_value()) << c.line_start;
    if (got) {
      EXPECT_EQ(got->protocol_ok, *c.protocol_ok) << c.body.substr(0, 80);
    }
    auto lines = lines_.get();
    ASSERT_EQ(lines.size(), 1u) << c.line_start;
    EXPECT_TRUE(lines[0].starts_with(c.line_start)) << lines[0];
  }
}

TEST_F(GuiUpdateCheck, TheTwentyFourHourRule) {
  serve(R"({"version":"0.9.0"})");
  struct Case {
    const char* name;
    std::optional<std::string> stamp;
    bool checks;
  };
  const std::vector<Case> cases = {
      {"no stamp", std::nullopt, true},
      {"an hour ago", fmt::format("{{\"last_check_epoch\": {}}}\n", kNow - 3600), false},
      {"a day and a second ago", fmt::format("{{\"last_check_epoch\": {}}}\n", kNow - 86'401), true},
      {"exactly a day ago", fmt::format("{{\"last_check_epoch\": {}}}\n", kNow - 86'400), true},
      {"in the future", fmt::format("{{\"last_check_epoch\": {}}}\n", kNow + 3600), false},
      {"negative", "{\"last_check_epoch\": -5}", true},
      {"fraction", "{\"last_check_epoch\": 1.5}", true},
      {"text", "{\"last_check_epoch\": \"1\"}", true},
      {"bad json", "{", true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(*env_.stamp_path);
    if (c.stamp) {
      ASSERT_TRUE(write_text_file(*env_.stamp_path, *c.stamp));
    }
    const size_t before = stub_.count("GET", "/latest/latest.json");
    Updater u;
    run_once(u);
    EXPECT_EQ(stub_.count("GET", "/latest/latest.json") - before, c.checks ? 1u : 0u) << c.name;
    const auto stamp = read_text_file(*env_.stamp_path);
    if (c.checks) {
      EXPECT_EQ(stamp, fmt::format("{{\"last_check_epoch\": {}}}\n", kNow)) << c.name;
    } else {
      EXPECT_EQ(stamp, c.stamp) << c.name;
    }
    // Once per run: a second decision in the same run does nothing.
    EXPECT_FALSE(maybe_check_for_update(u, env_));
  }
  std::filesystem::remove(*env_.stamp_path);
  Updater fresh;
  run_once(fresh);
  struct stat st {};
  ASSERT_EQ(::stat(env_.stamp_path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(GuiUpdateCheck, NoUrlNoRequestAndNoStamp) {
  env_.manifest_url.reset();
  Updater u;
  EXPECT_FALSE(maybe_check_for_update(u, env_));
  EXPECT_TRUE(u.started);
  EXPECT_EQ(stub_.seen().size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(*env_.stamp_path));
  vumo::testing::ScopedEnv env;
  env.unset("VUMO_UPDATE_URL");
  EXPECT_FALSE(update_check_env_from_process().manifest_url);
  env.set("VUMO_UPDATE_URL", "");
  EXPECT_FALSE(update_check_env_from_process().manifest_url);
}

TEST_F(GuiUpdateCheck, TheBannerDownloadsOnlyThroughTheBrowserAndDismissesForTheRun) {
  serve(R"({"version":"1.2.0","artifacts":{"linux-x86_64":{"url":"https://d.example/jaxo-1.2.0.tgz"}}})");
  Updater u;
  ASSERT_TRUE(run_once(u));
  ui::HeadlessFrame frame(800, 400);
  auto draw = [&] { return draw_update_banner(u); };
  EXPECT_EQ(frame.run(ui::InputFrame{}, draw), BannerAction::None);
  // Press "Download": find it by clicking along the banner's row at the top centre.
  BannerAction pressed = BannerAction::None;
  for (float y = 10; y < 40 && pressed == BannerAction::None; y += 4) {
    for (float x = 200; x < 600 && pressed == BannerAction::None; x += 6) {
      ui::InputFrame in;
      in.mouse_x = x;
      in.mouse_y = y;
      in.mouse_down[0] = true;
      frame.run(in, draw);
      in.mouse_down[0] = false;
      pressed = frame.run(in, draw);
      if (pressed == BannerAction::Dismiss) FAIL() << "the dismiss button lies left of Download";
    }
  }
  ASSERT_EQ(pressed, BannerAction::Download);
  apply_banner_action(u, pressed, env_);
  EXPECT_EQ(opened_, std::vector<std::string>{"https://d.example/jaxo-1.2.0.tgz"});
  EXPECT_EQ(lines_.get().back(), "INFO update event=download-clicked version=1.2.0 protocol_ok=true");
  EXPECT_FALSE(u.dismissed);
  apply_banner_action(u, BannerAction::Dismiss, env_);
  EXPECT_TRUE(u.dismissed);
  EXPECT_EQ(lines_.get().back(), "INFO update event=dismissed version=1.2.0");
  EXPECT_EQ(frame.run(ui::InputFrame{}, draw), BannerAction::None);
  // A later answer in the same run does not bring the banner back.
  u.tx.send(PendingUpdate{"1.3.0", "https://d/y", true});
  receive_update_check(u);
  EXPECT_EQ(u.available->latest, "1.3.0");
  EXPECT_TRUE(u.dismissed);
}

TEST_F(GuiUpdateCheck, AManifestPointingAtAFileRunsNothing) {
  gui::testing::FakeOpener opener;
  env_.open_url = [](std::string_view url) { return common::open_url(url); };
  serve(R"({"version":"2.0.0","artifacts":{"linux-x86_64":{"url":"file:///etc/passwd"}}})");
  Updater u;
  ASSERT_TRUE(run_once(u));
  apply_banner_action(u, BannerAction::Download, env_);
  EXPECT_EQ(lines_.get().back(),
            "WARN update event=open-url-failed detail=could not open the browser: refusing file URL");
  EXPECT_EQ(opener.runs(0), 0u) << opener.text();
  common::join_workers_at_exit(base::Log::discard());
}

}  // namespace
}  // namespace vumo::gui::app
