// An engine whose data folder fills up: it stays up, refuses writes with the
// reason while the disk is full and says so on /healthz, takes writes again
// by itself once space returns, and after a restart holds every write it
// acknowledged. The data folder is a small tmpfs of its own (needs root).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }

class FullDiskE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::mount("tmpfs", data_.path().c_str(), "tmpfs", 0, "size=16m,mode=0700") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs for the data folder (" << std::strerror(errno)
                   << "); this journey needs root";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (engine_) {
      engine_->kill_now(SIGKILL);
      engine_->wait_exit(10s);
      engine_.reset();
    }
    if (mounted_) ::umount2(data_.path().c_str(), MNT_DETACH);
  }

  void start() {
    engine_ = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{},
                                      isolated_engine_env(data_), logs_.path());
    const int port = api_port(*engine_);
    ASSERT_NE(port, 0) << engine_->stderr_text();
    base_ = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(wait_for_http(base_ + "/healthz", "ok", 60s)) << engine_->stderr_text();
  }
  void stop() {
    engine_->kill_now(SIGTERM);
    EXPECT_EQ(engine_->wait_exit(30s), 0) << engine_->stderr_text();
    engine_.reset();
  }
  HttpResponse put(const std::string& path, const std::string& body) {
    return http_request("PUT", base_ + path, body, admin());
  }
  HttpResponse get(const std::string& path) { return http_request("GET", base_ + path, {}, admin()); }

  // Writes zeros into the filler until the file system says it is full.
  void fill_disk() {
    std::ofstream out(filler(), std::ios::binary);
    const std::string block(64 * 1024, '\0');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
  }
  fs::path filler() const { return data_.path() / "filler.bin"; }

  TempDir data_;
  TempDir logs_;
  bool mounted_ = false;
  std::string base_;
  std::unique_ptr<Child> engine_;
};

TEST_F(FullDiskE2e, RefusesWhileFullRecoversByItselfAndKeepsEveryAcknowledgedWrite) {
  ASSERT_NO_FATAL_FAILURE(start());
  // What the engine acknowledged, as key -> content.
  std::map<std::string, std::string> acknowledged;
  for (int i = 0; i < 3; ++i) {
    const std::string key = "notes/before-" + std::to_string(i);
    const std::string content(2000, static_cast<char>('a' + i));
    auto answer = put("/api/v1/data/" + key, content);
    ASSERT_EQ(answer.status, 200) << answer.body;
    acknowledged[key] = content;
  }
  ASSERT_EQ(put("/api/v1/secret/keys/before", "secret-before").status, 200);

  fill_disk();
  // Writes until the store notices the full disk; each is either stored and
  // acknowledged or refused as unavailable, never anything else.
  bool refused = false;
  std::string refusal;
  for (int i = 0; i < 400 && !refused; ++i) {
    const std::string key = "notes/full-" + std::to_string(i);
    const std::string content(8000, 'x');
    auto answer = put("/api/v1/data/" + key, content);
    if (answer.status == 200) {
      acknowledged[key] = content;
      continue;
    }
    ASSERT_EQ(answer.status, 503) << answer.body << engine_->stderr_text();
    refused = true;
    refusal = answer.body;
  }
  ASSERT_TRUE(refused) << "the store never noticed the full disk";
  EXPECT_NE(refusal.find("the disk is full"), std::string::npos) << refusal;

  // The engine lives, says why on /healthz, and refuses secrets the same way.
  auto health = http_request("GET", base_ + "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_TRUE(health.body.starts_with("degraded")) << health.body;
  EXPECT_NE(health.body.find("the disk is full"), std::string::npos) << health.body;
  auto secret = put("/api/v1/secret/keys/during", "secret-during");
  EXPECT_EQ(secret.status, 503) << secret.body;
  EXPECT_NE(secret.body.find("the disk is full"), std::string::npos) << secret.body;
  EXPECT_EQ(get("/api/v1/data/notes/before-0").status, 200);
  EXPECT_TRUE(engine_->wait_for_output("store degraded", 5s)) << engine_->stderr_text();

  // Space returns: writes work again with no restart.
  fs::remove(filler());
  bool recovered = false;
  for (int i = 0; i < 100 && !recovered; ++i) {
    auto answer = put("/api/v1/data/notes/after", "after the disk emptied");
    if (answer.status == 200) {
      recovered = true;
      acknowledged["notes/after"] = "after the disk emptied";
    } else {
      ASSERT_EQ(answer.status, 503) << answer.body;
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_TRUE(recovered) << engine_->stderr_text();
  EXPECT_TRUE(wait_for_http(base_ + "/healthz", "ok", 10s));
  ASSERT_EQ(put("/api/v1/secret/keys/after", "secret-after").status, 200);
  EXPECT_TRUE(engine_->wait_for_output("store writable again", 5s)) << engine_->stderr_text();

  stop();
  ASSERT_NO_FATAL_FAILURE(start());
  for (const auto& [key, content] : acknowledged) {
    auto answer = get("/api/v1/data/" + key);
    EXPECT_EQ(answer.status, 200) << key;
    EXPECT_EQ(answer.body, content) << key;
  }
  EXPECT_EQ(get("/api/v1/secret/keys/before?reveal=true").body, "secret-before");
  EXPECT_EQ(get("/api/v1/secret/keys/after?reveal=true").body, "secret-after");
  stop();
}

}  // namespace
}  // namespace vumo::e2e
