#pragma once
// A bare RocksDB store under the database, for tests of the transaction layer
// itself: keys seeded with "0", removed with its folder afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "store_fixture.hpp"
#include "txn.hpp"

namespace vumo::db::testing {

class RawStoreFixture : public ::testing::Test {
 protected:
  void open_with(std::initializer_list<const char*> keys) {
    dir_ = temp_store_dir();
    auto db = open_rocksdb(dir_.string(), true);
    ASSERT_TRUE(db) << db.error();
    db_ = std::move(*db);
    for (const char* key : keys) ASSERT_TRUE(db_->Put(rocksdb::WriteOptions(), key, "0").ok());
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::unique_ptr<rocksdb::OptimisticTransactionDB> db_;
};

}  // namespace vumo::db::testing
