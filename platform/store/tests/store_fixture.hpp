#pragma once
// A fresh store in a temporary folder, selected on namespace "vumo" and
// database "swarm", plus the system schema text the engine runs at start.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "vumo/base/random.hpp"
#include "vumo/db/database.hpp"

namespace vumo::db::testing {

// The engine's system schema text (vumo-engine/store/src/system_schema.surql).
inline std::string read_system_schema() {
  std::ifstream in(VUMO_SYSTEM_SCHEMA_FILE, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
inline const std::string kSchema = read_system_schema();

inline std::filesystem::path temp_store_dir() {
  return std::filesystem::temp_directory_path() / ("vumo-db-test-" + std::to_string(base::random_u64()));
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_store_dir();
    reopen();
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  void reopen() {
    db_.reset();
    auto db = Database::open(dir_.string());
    ASSERT_TRUE(db) << db.error();
    db_ = std::move(*db);
    ASSERT_TRUE(db_->use("vumo", "swarm"));
  }
  // Runs a text that must succeed in every statement; the results.
  std::vector<StatementResult> run(std::string_view text, const nlohmann::json& params = nlohmann::json::object()) {
    auto r = db_->query(text, params);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error());
    if (!r) return {};
    auto c = check(*r);
    EXPECT_TRUE(c) << text << ": " << (c ? "" : c.error());
    return *r;
  }
  // The rows of statement 0 of a text that must succeed.
  nlohmann::json rows(std::string_view text, const nlohmann::json& params = nlohmann::json::object()) {
    auto r = run(text, params);
    return r.empty() ? nlohmann::json() : r.front().result;
  }
  // The error of the first failing statement ("" when all succeeded).
  std::string error_of(std::string_view text, const nlohmann::json& params = nlohmann::json::object()) {
    auto r = db_->query(text, params);
    if (!r) return r.error();
    auto c = check(*r);
    return c ? "" : c.error();
  }

  std::filesystem::path dir_;
  std::unique_ptr<Database> db_;
};

}  // namespace vumo::db::testing
