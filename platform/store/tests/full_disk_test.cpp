// A store whose disk fills up: writes fail and are not applied, the store
// says why and goes on reading, it writes no log file of its own, and it
// takes writes again after resume() once there is space. The store's folder
// is a small tmpfs of its own (needs root).

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "store_fixture.hpp"

namespace vumo::db::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mount_ = temp_store_dir();
    fs::create_directories(mount_);
    if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=4m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs for the store (" << std::strerror(errno) << "); this test needs root";
    }
    mounted_ = true;
    OpenOptions options;
    options.log = [this](std::string_view line) { library_lines_.emplace_back(line); };
    auto db = Database::open((mount_ / "store").string(), options);
    ASSERT_TRUE(db) << db.error();
    db_ = std::move(*db);
    ASSERT_TRUE(db_->use("vumo", "swarm"));
  }
  void TearDown() override {
    db_.reset();
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(mount_, ec);
  }
  base::Result<void> put(const std::string& key, const std::string& text) {
    return db_->put_record("note", key, json{{"text", text}});
  }
  void fill_disk() {
    std::ofstream out(mount_ / "filler", std::ios::binary);
    const std::string block(64 * 1024, '\0');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
  }

  fs::path mount_;
  bool mounted_ = false;
  std::vector<std::string> library_lines_;
  std::unique_ptr<Database> db_;
};

TEST_F(FullDiskTest, RefusesWritesWhileFullAndTakesThemAgainAfterResume) {
  std::map<std::string, bool> acknowledged;
  ASSERT_TRUE(put("before", "x"));
  acknowledged["before"] = true;
  EXPECT_FALSE(db_->write_problem());
  EXPECT_FALSE(db_->resume()) << "a healthy store has nothing to resume";

  fill_disk();
  const std::string text(4000, 'y');
  bool failed = false;
  for (int i = 0; i < 2000 && !failed; ++i) {
    const std::string key = "full-" + std::to_string(i);
    if (put(key, text)) {
      acknowledged[key] = true;
    } else {
      failed = true;
    }
  }
  ASSERT_TRUE(failed) << "the store never met the full disk";
  EXPECT_EQ(db_->write_problem(), "the disk is full");
  EXPECT_FALSE(put("refused", "z")) << "a write while full is refused";
  EXPECT_TRUE(db_->select_record("note", "before").value().has_value()) << "reads go on";
  EXPECT_EQ(db_->resume(), "the disk is full") << "no space yet";
  EXPECT_FALSE(fs::exists(mount_ / "store" / "LOG")) << "the library keeps no log file of its own";
  ASSERT_FALSE(library_lines_.empty());
  EXPECT_NE(library_lines_.back().find("No space left on device"), std::string::npos) << library_lines_.back();

  fs::remove(mount_ / "filler");
  EXPECT_FALSE(db_->resume());
  EXPECT_FALSE(db_->write_problem());
  ASSERT_TRUE(put("after", "z"));
  acknowledged["after"] = true;

  db_.reset();
  auto reopened = Database::open((mount_ / "store").string());
  ASSERT_TRUE(reopened) << reopened.error();
  db_ = std::move(*reopened);
  ASSERT_TRUE(db_->use("vumo", "swarm"));
  for (const auto& [key, _] : acknowledged) {
    auto got = db_->select_record("note", key);
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->has_value()) << key;
  }
  EXPECT_FALSE(db_->select_record("note", "refused").value().has_value());
}

}  // namespace
}  // namespace vumo::db::testing
