#pragma once
// A real engine on an empty board of its own, driven over its HTTP API with
// the admin key, for the client tests that read what the engine serves.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {

inline std::map<std::string, std::string> admin_headers() {
  return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}};
}

struct ApiEngine {
  std::unique_ptr<TempDir> data = std::make_unique<TempDir>();
  std::optional<Child> child;
  std::string base;

  void start() {
    using namespace std::chrono_literals;
    child.emplace(program_path("vumo-engine"), std::vector<std::string>{}, isolated_engine_env(*data), data->path());
    const int port = api_port(*child, 30s);
    ASSERT_NE(port, 0) << child->stderr_text();
    ASSERT_TRUE(child->wait_for_output("first Update tick complete", 30s));
    base = "http://127.0.0.1:" + std::to_string(port);
  }
  nlohmann::json post(const std::string& path, const nlohmann::json& body) {
    auto r = http_request("POST", base + path, body.dump(), admin_headers());
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return r.status == 200 ? nlohmann::json::parse(r.body) : nlohmann::json::object();
  }
  nlohmann::json list(const char* what) {
    auto r = http_request("GET", base + "/api/v1/" + what, {}, admin_headers());
    return r.status == 200 ? nlohmann::json::parse(r.body)[what] : nlohmann::json::array();
  }
};

}  // namespace vumo::e2e
