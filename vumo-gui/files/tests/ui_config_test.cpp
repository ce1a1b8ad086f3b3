#include <gtest/gtest.h>

#include <sys/stat.h>

#include "file_text.hpp"
#include "scoped_env.hpp"
#include "vumo/gui/files/swarm_listing.hpp"
#include "vumo/gui/files/ui_config.hpp"

namespace vumo::gui::files {
namespace {

using vumo::testing::read_text_file;
using vumo::testing::TempDir;
using vumo::testing::write_text_file;

std::string colour(std::initializer_list<int> c) {
  std::string out = "[\n";
  for (int v : c) out += "    " + std::to_string(v) + ",\n";
  return out + "]";
}

TEST(GuiFiles, UiConfigDefaultRecordTextIsExact) {
  const std::string want =
      "term_font_size = 13.0\n"
      "term_font = \"builtin\"\n"
      "cursor_color = " +
      colour({255, 255, 255, 136}) +
      "\n"
      "cursor_style = \"block\"\n"
      "bg_color = " +
      colour({6, 7, 10}) +
      "\n"
      "grid_color = " +
      colour({180, 0, 0, 40}) +
      "\n"
      "grid_origin_color = " +
      colour({180, 0, 0, 80}) +
      "\n"
      "cell_size = 64.0\n"
      "agent_color = " +
      colour({204, 0, 0}) +
      "\n"
      "selection_color = " +
      colour({238, 238, 255}) +
      "\n"
      "tile_bg = " +
      colour({12, 13, 18}) +
      "\n"
      "pipe_live_color = " +
      colour({255, 184, 0}) +
      "\n"
      "pipe_connected_color = " +
      colour({153, 110, 0}) +
      "\n"
      "pipe_dim_color = " +
      colour({68, 51, 0}) +
      "\n"
      "header_bg = " +
      colour({10, 11, 15}) +
      "\n"
      "panel_bg = " +
      colour({8, 9, 12}) +
      "\n"
      "status_active = " +
      colour({0, 204, 102}) +
      "\n"
      "status_waiting = " +
      colour({74, 158, 255}) +
      "\n"
      "status_dead = " +
      colour({136, 68, 0}) +
      "\n"
      "log_duration_secs = 120\n"
      "log_max_entries = 200\n"
      "auto_resume_hosted = true\n"
      "preferred_harness = \"claude-code\"\n";
  auto text = serialize_ui_config(UiConfig{});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, want);
  auto back = parse_ui_config(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, UiConfig{});
}

TEST(GuiFiles, UiConfigReadingTable) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    UiConfig want;
  };
  UiConfig codex;
  codex.preferred_harness = "codex";
  UiConfig fourteen;
  fourteen.term_font_size = 14.0f;
  UiConfig bg123;
  bg123.bg_color = {1, 2, 3};
  UiConfig inline_grid;
  inline_grid.grid_color = {1, 2, 3, 4};
  const std::vector<Case> cases = {
      {"empty", "", true, UiConfig{}},
      {"only harness", "preferred_harness = 'codex'\n", true, codex},
      {"integer float", "term_font_size = 14\n", true, fourteen},
      {"extra components", "bg_color = [1, 2, 3, 4]\n", true, bg123},
      {"unknown keys and tables", "theme = 'dark'\nGrid_Color = 5\n# note\n[window]\nw = 3\n", true, UiConfig{}},
      {"inline layout", "grid_color = [1,2,3,4] # comment\n", true, inline_grid},
      {"component 300", "bg_color = [6, 7, 300]\n", false, {}},
      {"rgba of three", "grid_color = [180, 0, 0]\npreferred_harness = 'codex'\n", false, {}},
      {"negative count", "log_max_entries = -1\n", false, {}},
      {"fraction count", "log_duration_secs = 1.5\n", false, {}},
      {"text for a number", "cell_size = 'big'\n", false, {}},
      {"string bool", "auto_resume_hosted = 'yes'\n", false, {}},
      {"key twice", "term_font = 'a'\nterm_font = 'b'\n", false, {}},
      {"not toml", "= =", false, {}},
  };
  for (const auto& c : cases) {
    auto got = parse_ui_config(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

TEST(GuiFiles, UiConfigFloatsWriteTheirShortestText) {
  UiConfig c;
  c.term_font_size = 13.1f;
  c.cell_size = 12.5f;
  auto text = serialize_ui_config(c);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("term_font_size = 13.1\n"), std::string::npos);
  EXPECT_NE(text->find("cell_size = 12.5\n"), std::string::npos);
  EXPECT_EQ(parse_ui_config(*text)->term_font_size, 13.1f);
}

TEST(GuiFiles, UiConfigLoadAndSaveInTheDataDirectory) {
  TempDir dir;
  const auto path = dir.path() / "ui_config.toml";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_ui_config(dir.path()), UiConfig{});  // no file: silent
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_TRUE(write_text_file(path, "preferred_harness = \"codex\"\ntheme = 1\n"));
  ::chmod(path.c_str(), 0644);
  ::testing::internal::CaptureStderr();
  UiConfig loaded = load_ui_config(dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[VUMO] Loaded UI config from " + path.string() + "\n");
  EXPECT_EQ(loaded.preferred_harness, "codex");
  save_ui_config(loaded, dir.path());
  const std::string saved = read_text_file(path).value_or("");
  EXPECT_EQ(saved, *serialize_ui_config(loaded));  // all 23 keys, the unknown one gone
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // the replaced file's mode
  std::filesystem::remove(path);
  save_ui_config(loaded, dir.path());
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // a new file is the owner's only

  // One bad value beside good ones: every setting defaults, the file stays.
  for (const std::string broken :
       {"preferred_harness = 'codex'\nbg_color = [6, 7, 300]\n", "preferred_harness = 'codex'\nlog_max_entries = -1\n",
        "preferred_harness = 'codex'\ncursor_color = [1, 2, 3]\n"}) {
    ASSERT_TRUE(write_text_file(path, broken));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_ui_config(dir.path()), UiConfig{}) << broken;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[VUMO] Failed to parse UI config: ")) << err;
    EXPECT_TRUE(err.ends_with(", using defaults\n")) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;      // one line
    EXPECT_EQ(read_text_file(path).value_or(""), broken);  // untouched
  }

  ASSERT_TRUE(write_text_file(path, std::string("term_font = \"\xff\"\n")));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_ui_config(dir.path()), UiConfig{});  // not UTF-8: silent
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(GuiFiles, UiConfigAFailedSaveLeavesTheOldFile) {
  TempDir dir;
  save_ui_config(UiConfig{}, dir.path());
  const auto before = read_text_file(dir.path() / "ui_config.toml");
  ASSERT_TRUE(before);
  ::testing::internal::CaptureStderr();
  save_ui_config(UiConfig{}, dir.path() / "gone");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[VUMO] Failed to save UI config: ")) << err;
  // Writing over a folder of that name fails; the text beside stays.
  std::filesystem::create_directory(dir.path() / "sub");
  std::filesystem::create_directory(dir.path() / "sub" / "ui_config.toml");
  ::testing::internal::CaptureStderr();
  save_ui_config(UiConfig{}, dir.path() / "sub");
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("[VUMO] Failed to save UI config: "));
  EXPECT_EQ(read_text_file(dir.path() / "ui_config.toml"), before);
}

TEST(GuiFiles, UiConfigStartValueComesFromTheDataDirectory) {
  TempDir dir;
  vumo::testing::ScopedEnv env;
  env.set("JAXO_DATA_DIR", dir.path().string());
  ASSERT_TRUE(write_text_file(dir.path() / "ui_config.toml", "cell_size = 32.0\n"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ui_cfg_at_start().config.cell_size, 32.0f);
  (void)::testing::internal::GetCapturedStderr();
}

TEST(GuiFiles, SwarmListingEntriesAndTheSeededFallback) {
  TempDir dir;
  const auto file = dir.path() / "swarms.toml";
  SwarmRegistryFile registry(file);
  ASSERT_TRUE(
      write_text_file(file,
                      "[[swarm]]\nname = 'local'\nkind = 'local'\ndata_dir = '/d'\nlast_connected_epoch = 0\n"
                      "[[swarm]]\nname = 'box'\nkind = 'remote'\nurl = 'https://box.example'\napi_key = 'k'\n"));
  EXPECT_EQ(swarm_listing_text(read_swarm_listing(registry)),
            "[SWARMS] 2 entries\n"
            "[SWARMS] name=local kind=LOCAL url=- data_dir=/d\n"
            "[SWARMS] name=box kind=REMOTE url=https://box.example data_dir=-\n"
            "[SWARMS] OK\n");
  EXPECT_EQ(swarm_listing_text({}), "[SWARMS] 0 entries\n[SWARMS] OK\n");
  // User information in a url is a secret: the listing leaves it out.
  const std::vector<std::pair<std::string, std::string>> urls = {
      {"https://u:p@h/", "https://h/"},
      {"https://u@h:8443/x?y=a@b", "https://h:8443/x?y=a@b"},
      {"http://a@b@h", "http://h"},
      {"https://h/path@x", "https://h/path@x"},
      {"u:p@h", "h"},
  };
  for (const auto& [url, shown] : urls) {
    EXPECT_EQ(swarm_listing_text({SwarmListingEntry{"r", false, url, std::nullopt}}),
              "[SWARMS] 1 entries\n[SWARMS] name=r kind=REMOTE url=" + shown + " data_dir=-\n[SWARMS] OK\n")
        << url;
  }

  const std::vector<SwarmListingEntry> seeded = {{"local", true, std::nullopt, std::nullopt}};
  ::testing::internal::CaptureStderr();
  // Not a registry (a kind out of the set, no kind at all): the seeded one lists.
  for (const char* broken : {"[[swarm]]\nname = 'x'\nkind = 'Local'\n", "[[swarm]]\nname = 'x'\n"}) {
    ASSERT_TRUE(write_text_file(file, broken));
    EXPECT_EQ(read_swarm_listing(registry), seeded) << broken;
  }
  (void)::testing::internal::GetCapturedStderr();
  std::filesystem::remove(file);
  EXPECT_EQ(read_swarm_listing(registry), seeded);  // no file
  ASSERT_TRUE(write_text_file(file, "title = 'x'\n"));
  EXPECT_EQ(read_swarm_listing(registry), seeded);  // no entries
  ASSERT_TRUE(write_text_file(file, "[[swarm]]\nname = 'b'\nkind = 'remote'\n"));
  EXPECT_EQ(read_swarm_listing(registry).at(0).name, "b");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "swarms.toml.tmp"));
}

}  // namespace
}  // namespace vumo::gui::files
