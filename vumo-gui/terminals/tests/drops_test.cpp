#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "file_text.hpp"
#include "scoped_env.hpp"
#include "term_test_support.hpp"
#include "vumo/gui/terminals/drops.hpp"

namespace vumo::gui::terminals {
namespace {

namespace fs = std::filesystem;

struct GuiTerminalDrops : ::testing::Test {
  vumo::testing::TempDir tmp;
  vumo::testing::ScopedEnv env;
  std::vector<std::string> lines;
  base::Log log{[this](const base::LogRecord& r) { lines.emplace_back(r.text); }};
  GuiTerminalDrops() { env.set("XDG_RUNTIME_DIR", tmp.path().string()); }
  fs::path drops() const { return tmp.path() / "jaxo" / "drops"; }
  std::vector<fs::path> saved() const {
    std::vector<fs::path> out;
    if (fs::exists(drops())) {
      for (const auto& e : fs::directory_iterator(drops())) out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(GuiTerminalDrops, FilesWithPathsAreTypedEachFollowedByASpace) {
  const std::string typed = dropped_files_text(
      {DroppedFile{"notes.txt", "/home/op/notes.txt", std::nullopt},
       DroppedFile{"diagram.PNG", "/home/op/diagram.PNG", std::nullopt}, DroppedFile{"empty", {}, {}}},
      log);
  EXPECT_EQ(typed, "/home/op/notes.txt /home/op/diagram.PNG ");
  EXPECT_TRUE(lines.empty());
}

TEST_F(GuiTerminalDrops, BytesWithoutAPathAreSavedPrivatelyInTheDropsFolder) {
  const std::string typed = dropped_files_text({DroppedFile{"screenshot", std::nullopt, std::string("\x89PNG data", 9)},
                                                DroppedFile{"../../x", std::nullopt, std::string("escape")}},
                                               log);
  const auto files = saved();
  ASSERT_EQ(files.size(), 2u);
  struct stat st {};
  ASSERT_EQ(::lstat(drops().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& f : files) {
    EXPECT_EQ(f.parent_path(), drops());
    ASSERT_EQ(::lstat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string name = f.filename().string();
    EXPECT_EQ(name.rfind("drop_", 0), 0u);
    const bool shot = name.size() > 15 && name.substr(name.size() - 15) == "_screenshot.png";
    const bool x = name.size() > 6 && name.substr(name.size() - 6) == "_x.png";
    EXPECT_TRUE(shot || x) << name;
    if (shot) {
      EXPECT_EQ(vumo::testing::read_text_file(f), std::string("\x89PNG data", 9));
    }
  }
  EXPECT_EQ(std::count(typed.begin(), typed.end(), ' '), 2);
  EXPECT_NE(typed.find(drops().string() + "/drop_"), std::string::npos);
  EXPECT_TRUE(fs::exists(tmp.path() / "jaxo"));
  EXPECT_FALSE(fs::exists(tmp.path() / "x.png"));
}

TEST_F(GuiTerminalDrops, APathWithAControlCharacterIsNotTyped) {
  EXPECT_EQ(
      dropped_files_text(
          {DroppedFile{"evil", "/tmp/a\nrm -rf ~", std::nullopt}, DroppedFile{"ok", "/tmp/ok", std::nullopt}}, log),
      "/tmp/ok ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("control character"), std::string::npos);
}

TEST_F(GuiTerminalDrops, SavedNamesStayInsideTheFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"screenshot", "drop_7_screenshot.png"},
      {"image.png", "drop_7_image.png.png"},
      {"../../x", "drop_7_x.png"},
      {"..", "drop_7_..."},
      {"a\\b\\c.jpg", "drop_7_c.jpg.jpg"},
      {"bad\nname\x01", "drop_7_bad_name_.png"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(drop_file_name(name, 7), want);
  EXPECT_EQ(drop_file_name(std::string("n\0ul", 4), 7), "drop_7_n_ul.png");
}

}  // namespace
}  // namespace vumo::gui::terminals
