#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "file_text.hpp"
#include "scoped_env.hpp"
#include "vumo/gui/common/atomic_file.hpp"
#include "vumo/gui/common/child_env.hpp"
#include "vumo/gui/common/open_url.hpp"
#include "vumo/gui/common/workers.hpp"
#include "wait_until.hpp"

namespace vumo::gui::common {
namespace {

using namespace std::chrono_literals;
using vumo::testing::ScopedEnv;
using vumo::testing::TempDir;

TEST(GuiChildEnv, OnlyTheSessionVariablesAndTheNamedOnesPass) {
  const std::vector<std::string> parent = {"PATH=/usr/bin",
                                           "HOME=/h",
                                           "LC_ALL=C",
                                           "XDG_RUNTIME_DIR=/run/u",
                                           "DISPLAY=:9",
                                           "TERM=dumb",
                                           "VUMO_API_KEY=k",
                                           "VUMO_SESSION_TOKEN=s",
                                           "SSH_AUTH_SOCK=/x",
                                           "AWS_SECRET_ACCESS_KEY=a",
                                           "LD_PRELOAD=/evil.so",
                                           "HOMEPAGE=x",
                                           "broken",
                                           "XDG_SESSION_TOKEN=t",
                                           "LC_AUTH_PRIVATE=p"};
  auto env = child_environment(
      parent, {{"JAXO_TOKEN", "cap"}, {"VUMO_CONTROL_JWT", "j"}, {"ELEVENLABS_API_KEY", "stt"}, {"HOME", "/agent"}});
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=/usr/bin", "LC_ALL=C", "XDG_RUNTIME_DIR=/run/u", "DISPLAY=:9",
                                           "TERM=xterm-256color", "JAXO_TOKEN=cap", "HOME=/agent"}));
  EXPECT_TRUE(child_env_forbidden("VUMO_NETCODE_KEY"));
  EXPECT_FALSE(child_env_allowed("PATHX"));
}

TEST(GuiAtomicFile, ReplacesWholeKeepsTheModeAndLeavesTheOldFileOnFailure) {
  TempDir dir;
  const auto path = dir.path() / "ui_config.toml";
  ASSERT_TRUE(atomic_write_file(path, "one\n"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(atomic_write_file(path, "two\n"));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(vumo::testing::read_text_file(path).value_or(""), "two\n");

  // A folder that refuses new entries: the write fails and the file is whole.
  ::chmod(dir.path().c_str(), 0500);
  if (::access(dir.path().c_str(), W_OK) != 0) {  // root writes anyway
    EXPECT_FALSE(atomic_write_file(path, "three\n"));
    EXPECT_EQ(vumo::testing::read_text_file(path).value_or(""), "two\n");
  }
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_FALSE(atomic_write_file(dir.path() / "missing" / "f", "x"));
}

// A fake xdg-open first on PATH writes its arguments to a file.
class GuiOpenUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = dir_.path() / "argv";
    std::ofstream(dir_.path() / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record_.string() << "'\nenv > '" << record_.string() << ".env'\n";
    ::chmod((dir_.path() / "xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    env_.set("PATH", dir_.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    env_.set("VUMO_API_KEY", "secret-key");
  }
  // Whether the fake has written both its files whole (the environment,
  // written last, ends with a newline).
  bool recorded_within(std::chrono::milliseconds wait) {
    return vumo::testing::wait_until(
        [&] { return vumo::testing::read_text_file(record_.string() + ".env").value_or("").ends_with("\n"); }, wait);
  }
  TempDir dir_;
  ScopedEnv env_;
  std::filesystem::path record_;
};

TEST_F(GuiOpenUrl, OnlyHttpsOrLoopbackHttpIsHandedToTheBrowser) {
  struct Case {
    const char* url;
    const char* refusal;
  };
  const Case refused[] = {
      {"file:///etc/passwd", "could not open the browser: refusing file URL"},
      {"http://example.com/x", "could not open the browser: refusing http URL"},
      {"javascript:alert(1)", "could not open the browser: refusing javascript URL"},
      {"--help", "could not open the browser: refusing unreadable URL"},
  };
  for (const auto& c : refused) {
    auto r = open_url(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.refusal);
  }
  EXPECT_FALSE(recorded_within(300ms));  // nothing ran

  ASSERT_TRUE(open_url("https://downloads.example/jaxo%201.0.tar.gz?a=1&b=$(id);rm"));
  ASSERT_TRUE(recorded_within(5s));
  EXPECT_EQ(vumo::testing::read_text_file(record_).value_or(""),
            "https://downloads.example/jaxo%201.0.tar.gz?a=1&b=$(id);rm\n");
  const std::string env = vumo::testing::read_text_file(record_.string() + ".env").value_or("");
  EXPECT_EQ(env.find("secret-key"), std::string::npos);
  EXPECT_NE(env.find("TERM=xterm-256color"), std::string::npos);
  EXPECT_FALSE(open_url_refusal("http://127.0.0.1:8080/cb"));
  join_workers_at_exit(base::Log::discard());
}

}  // namespace
}  // namespace vumo::gui::common
