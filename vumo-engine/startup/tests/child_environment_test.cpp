#include "vumo/engine/startup/child_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "scoped_env.hpp"

namespace vumo::engine::startup {
namespace {

const std::vector<std::string> kParent = {
    "PATH=/usr/bin:/bin",
    "HOME=/home/op",
    "LC_CTYPE=C.UTF-8",
    "DOCKER_HOST=unix:///run/docker.sock",
    "VUMO_SECRET_KEY=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
    "VUMO_API_KEY=0123456789abcdef0123456789abcdef",
    "VUMO_OWNER_PASSWORD=hunter2",
    "VUMO_NETCODE_KEY=ffee",
    "VUMO_CONTROL_EMAIL_SECRET=s",
    "AWS_SECRET_ACCESS_KEY=aws",
    "GITHUB_TOKEN=gh",
    "VUMO_DATA_DIR=/data",
    "RANDOM_SETTING=1",
    "PATH=/second/path",
    "NOEQUALS",
    "=empty-name",
};

TEST(ChildEnvironment, InheritsOnlyAllowListed) {
  EXPECT_EQ(child_environment_from(kParent),
            (std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/home/op", "LC_CTYPE=C.UTF-8",
                                      "DOCKER_HOST=unix:///run/docker.sock"}));
}

TEST(ChildEnvironment, ExtraNamesNeverLetSecretsThrough) {
  ChildEnvOptions opts;
  opts.extra_names = {"VUMO_DATA_DIR", "VUMO_API_KEY",          "VUMO_OWNER_PASSWORD",
                      "GITHUB_TOKEN",  "AWS_SECRET_ACCESS_KEY", "VUMO_SECRET_KEY"};
  auto env = child_environment_from(kParent, opts);
  EXPECT_NE(std::find(env.begin(), env.end(), "VUMO_DATA_DIR=/data"), env.end());
  for (const auto& e : env) {
    EXPECT_FALSE(is_secret_env_name(e.substr(0, e.find('=')))) << e;
  }
  EXPECT_EQ(env.size(), 5u);
}

TEST(ChildEnvironment, ChosenVariablesAreAddedAndReplaceInherited) {
  ChildEnvOptions opts;
  opts.set = {{"JAXO_TOKEN", "cap_abc"}, {"PATH", "/opt/body/bin"}, {"BAD=NAME", "x"}, {"", "y"}};
  EXPECT_EQ(child_environment_from(kParent, opts),
            (std::vector<std::string>{"HOME=/home/op", "LC_CTYPE=C.UTF-8", "DOCKER_HOST=unix:///run/docker.sock",
                                      "JAXO_TOKEN=cap_abc", "PATH=/opt/body/bin"}));
}

TEST(ChildEnvironment, SecretNames) {
  for (const char* name :
       {"VUMO_SECRET_KEY", "VUMO_API_KEY", "VUMO_NETCODE_KEY", "VUMO_OWNER_PASSWORD", "VUMO_CONTROL_EMAIL_SECRET",
        "openai_api_key", "DB_PASSWD", "SESSION_COOKIE", "GCP_CREDENTIALS", "SSH_PRIVATE_FILE", "HTTP_AUTH"}) {
    EXPECT_TRUE(is_secret_env_name(name)) << name;
  }
  for (auto name : child_environment_allow_list()) EXPECT_FALSE(is_secret_env_name(name)) << name;
}

TEST(ChildEnvironment, ReadsTheEnginesOwnEnvironment) {
  std::vector<std::string> env;
  {
    vumo::testing::ScopedEnv scoped;
    scoped.set("VUMO_OWNER_PASSWORD", "from-the-engine");
    scoped.set("HOME", "/home/engine");
    env = child_environment();
  }
  EXPECT_NE(std::find(env.begin(), env.end(), "HOME=/home/engine"), env.end());
  for (const auto& e : env) EXPECT_EQ(e.find("from-the-engine"), std::string::npos) << e;
}

}  // namespace
}  // namespace vumo::engine::startup
