#pragma once
// A real engine on a board of the test's making, for the client tests: its
// API base URL, its log and the chain events it wrote.

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine_env.hpp"
#include "process.hpp"

namespace vumo::e2e {

struct BoardEngine {
  TempDir data;
  std::string base;
  std::optional<Child> child;
  explicit BoardEngine(const std::string& snapshot) {
    using namespace std::chrono_literals;
    std::ofstream(data.path() / "snapshot.toml") << snapshot;
    child.emplace(program_path("vumo-engine"), std::vector<std::string>{}, isolated_engine_env(data), data.path());
    const int port = api_port(*child, 60s);
    EXPECT_NE(port, 0) << child->stderr_text();
    base = fmt::format("http://127.0.0.1:{}", port);
    EXPECT_TRUE(child->wait_for_output("first Update tick complete", 30s)) << child->stderr_text();
  }
  std::string log() const { return child->stderr_text() + child->stdout_text(); }
  // Chain events of `kind` that mention `id`.
  size_t events_of(const std::string& kind, const std::string& id) const {
    size_t n = 0;
    for (const auto& line : file_lines(data.path() / "events.jsonl")) {
      if (line.find("\"" + kind + "\"") != std::string::npos && line.find(id) != std::string::npos) ++n;
    }
    return n;
  }
};

// Polls `done` every 100 ms (each poll may ask the engine over HTTP)
// until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return wait_until(done, timeout, std::chrono::milliseconds(100));
}

}  // namespace vumo::e2e
