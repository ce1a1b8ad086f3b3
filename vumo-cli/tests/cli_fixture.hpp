#pragma once
// The client's test bench: a private data directory, an environment cleared
// of every variable the client reads, and a run of the entry with captured
// output.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_text.hpp"
#include "scoped_env.hpp"
#include "vumo/cli/entry.hpp"

namespace vumo::cli::testing {

struct Ran {
  int code = -1;
  std::string out, err;
  int pauses = 0;  // polls' pauses, counted rather than waited
};

class CliTest : public ::testing::Test {
 protected:
  CliTest() {
    for (const char* v :
         {"VUMO_ENGINE_URL", "JAXO_ENGINE_URL", "JAXO_TOKEN", "JAXO_MINT", "JAXO_API_KEY", "VUMO_API_KEY", "AGENT_ID",
          "JAXO_AGENT_NAME", "VUMO_AGENT_NAME", "JAXO_BREAK_GLASS", "VUMO_DATA_DIR", "VUMO_WEBHOOK_BIND", "VUMO_SOCKET",
          "VUMO_CONTROL_URL", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
      env.unset(v);
    }
    env.set("JAXO_DATA_DIR", dir.path().string());
    env.set("XDG_RUNTIME_DIR", dir.path().string());
  }

  // Where the desktop client's socket is looked for, its folder made private.
  std::filesystem::path socket_path() {
    std::filesystem::create_directory(dir.path() / "jaxo");
    std::filesystem::permissions(dir.path() / "jaxo", std::filesystem::perms::owner_all);
    return dir.path() / "jaxo" / "engine.sock";
  }

  Ran run(std::vector<std::string> words, std::string program = "vumo-cli") {
    words.insert(words.begin(), "/usr/local/bin/" + program);
    auto io = Console::captured();
    io.set_input(input);
    Ran r;
    r.code = run_cli(words, io);
    r.out = io.out_text();
    r.err = io.err_text();
    r.pauses = io.pauses();
    return r;
  }

  void write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(vumo::testing::write_text_file(dir.path() / name, text));
  }
  // config.toml of a local engine listening on `port` with `key`.
  void local_engine(int port, const std::string& key) {
    write("config.toml", "webhook_bind = \"127.0.0.1:" + std::to_string(port) + "\"\napi_key = \"" + key + "\"\n");
  }

  // engine-listen.toml of a running engine (this test's own process) that
  // listens on `port`.
  void listening_engine(int port) {
    write("engine-listen.toml",
          "pid = " + std::to_string(::getpid()) + "\nwebhook_bind = \"127.0.0.1:" + std::to_string(port) + "\"\n");
  }

  std::string input;  // standard input of the next run
  vumo::testing::ScopedEnv env;
  vumo::testing::TempDir dir;
};

}  // namespace vumo::cli::testing
