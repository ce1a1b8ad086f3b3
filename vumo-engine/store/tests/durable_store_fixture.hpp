#pragma once
// A real store opened with open_store in a temporary data directory, with the
// log lines it writes captured.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "vumo/base/random.hpp"
#include "vumo/engine/store/store_handle.hpp"

namespace vumo::engine::store::testing {

inline std::array<uint8_t, 32> test_vault_key() {
  std::array<uint8_t, 32> k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0xA0 + i);
  return k;
}

struct LogCapture {
  std::mutex mu;
  std::vector<std::string> lines;
  LogFn fn() {
    return [this](LogLevel, std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return lines;
  }
  bool has(std::string_view needle) {
    for (const auto& l : snapshot()) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }
};

class DurableStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dir_ = std::filesystem::temp_directory_path() / ("vumo-durable-" + std::to_string(base::random_u64()));
    std::filesystem::create_directories(data_dir_);
    open();
  }
  void TearDown() override {
    store_ = StoreHandle();
    std::filesystem::remove_all(data_dir_);
  }
  void open() {
    store_ = StoreHandle();
    auto key = test_vault_key();
    auto h = open_store(data_dir_, key, logs_.fn());
    ASSERT_TRUE(h) << h.error();
    store_ = std::move(*h);
  }
  // Statement 0's rows of a text run directly on the database.
  nlohmann::json rows(std::string_view text, const nlohmann::json& params = nlohmann::json::object()) {
    auto r = store_.db().query(text, params);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (!r || r->empty()) return nlohmann::json();
    EXPECT_TRUE(r->front().ok()) << *r->front().error;
    return r->front().result;
  }
  void exec(std::string_view text, const nlohmann::json& params = nlohmann::json::object()) {
    auto r = store_.db().query(text, params);
    ASSERT_TRUE(r) << r.error();
    auto c = db::check(*r);
    ASSERT_TRUE(c) << text << ": " << c.error();
  }
  int64_t count(std::string_view table) {
    auto r = rows(std::string("SELECT count() AS n FROM ") + std::string(table) + " GROUP ALL");
    return r.is_array() && !r.empty() ? r[0]["n"].get<int64_t>() : 0;
  }

  std::filesystem::path data_dir_;
  LogCapture logs_;
  StoreHandle store_;
};

}  // namespace vumo::engine::store::testing
