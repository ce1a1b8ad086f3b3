#include "vumo/engine/board/context_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "board_test_support.hpp"
#include "scoped_env.hpp"

namespace vumo::engine::board {
namespace {

namespace fs = std::filesystem;
using testing::FakeBoardStore;
using testing::LogRecorder;
using testing::ScratchDir;

TEST(NodeFileName, OnlySafeNamesPass) {
  for (std::string ok : {"01HX5Z", "vault-main", "a_b.c", "x"}) EXPECT_TRUE(check_node_file_name(ok)) << ok;
  const std::vector<std::string> bads = {"",
                                         "..",
                                         "../etc/passwd",
                                         "a/b",
                                         "a\\b",
                                         ".hidden",
                                         "a..b",
                                         "sp ace",
                                         std::string("nul\0x", 5),
                                         "\xc3\xa9t\xc3\xa9",
                                         std::string(201, 'a')};
  for (const auto& bad : bads) {
    auto r = check_node_file_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().rfind("refusing node id '", 0), 0u) << r.error();
  }
}

TEST(NodeFileName, ResolvedPathMustStayInItsFolder) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "modules");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_symlink(dir.path() / "elsewhere" / "x.wasm", dir.path() / "modules" / "escape.wasm");
  auto good = module_file_path(dir.path(), "script1");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, dir.path() / "modules" / "script1.wasm");
  auto link = module_file_path(dir.path(), "escape");
  ASSERT_FALSE(link);
  EXPECT_NE(link.error().find("resolves outside"), std::string::npos);
  EXPECT_FALSE(write_module_file(dir.path(), "../../evil", {1, 2}));
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere" / "x.wasm"));
}

TEST(ModuleFiles, WriteThenAutoload) {
  ScratchDir dir;
  vumo::testing::ScopedEnv env;
  env.unset("JAXO_DATA_DIR");
  env.set("VUMO_DATA_DIR", dir.path().string());
  auto path = write_module_file(data_dir_or_cwd(), "s1", {0, 'a', 's', 'm'});
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(fs::file_size(*path), 4u);
  FakeBoardStore store;
  LogRecorder log;
  EXPECT_EQ(autoload_script_module(nullptr, "s1", log.fn()), "");  // no store: no module
  const std::string id = autoload_script_module(&store, "s1", log.fn());
  EXPECT_EQ(id.size(), 64u);
  EXPECT_TRUE(log.has("[engine] MODULE-AUTOLOAD s1 <- " + path->string() + " (4 B) sha 0123456789ab"));
  EXPECT_EQ(autoload_script_module(&store, "missing", log.fn()), "");
  EXPECT_EQ(autoload_script_module(&store, "../s1", log.fn()), "");
}

// Module files sit in the one data directory, whichever variable names it.
TEST(ModuleFiles, FolderFollowsTheDataDirectoryRule) {
  ScratchDir dir;
  const fs::path jaxo = dir.path() / "jaxo-data";
  const fs::path vumo = dir.path() / "vumo-data";
  const fs::path share = dir.path() / "share";
  struct Case {
    const char* what;
    std::optional<fs::path> jaxo_env, vumo_env;
    fs::path want;
  } cases[] = {
      {"JAXO_DATA_DIR alone", jaxo, std::nullopt, jaxo},
      {"JAXO_DATA_DIR over VUMO_DATA_DIR", jaxo, vumo, jaxo},
      {"VUMO_DATA_DIR alone", std::nullopt, vumo, vumo},
      {"neither: the platform folder", std::nullopt, std::nullopt, share / "jaxo"},
  };
  for (const auto& c : cases) {
    vumo::testing::ScopedEnv env;
    env.set("HOME", (dir.path() / "home").string());
    env.set("XDG_DATA_HOME", share.string());
    if (c.jaxo_env)
      env.set("JAXO_DATA_DIR", c.jaxo_env->string());
    else
      env.unset("JAXO_DATA_DIR");
    if (c.vumo_env)
      env.set("VUMO_DATA_DIR", c.vumo_env->string());
    else
      env.unset("VUMO_DATA_DIR");
    EXPECT_EQ(data_dir_or_cwd(), c.want) << c.what;
    auto path = write_module_file(data_dir_or_cwd(), "m1", {1});
    ASSERT_TRUE(path) << c.what << ": " << path.error();
    EXPECT_EQ(*path, c.want / "modules" / "m1.wasm") << c.what;
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "modules" / "m1.wasm"));
}

TEST(ContextText, StoreFirstThenLegacyFile) {
  ScratchDir dir;
  vumo::testing::ScopedEnv env;
  env.set("JAXO_DATA_DIR", dir.path().string());
  fs::create_directories(dir.path() / "context");
  std::ofstream(dir.path() / "context" / "c1.txt") << "legacy";
  FakeBoardStore store;
  LogRecorder log;
  // With the store open and no document the legacy file is not consulted.
  EXPECT_EQ(read_context_text(&store, "c1", log.fn()), "");
  store.docs["c1"] = "doc";
  EXPECT_EQ(read_context_text(&store, "c1", log.fn()), "doc");
  store.fail_reads = true;
  EXPECT_EQ(read_context_text(&store, "c1", log.fn()), "legacy");
  EXPECT_TRUE(
      log.has("[engine] doc read for context c1 failed (read refused) — falling back to the legacy context "
              "FILE"));
  EXPECT_EQ(read_context_text(nullptr, "c1", log.fn()), "legacy");

  // Writes: the store and its notice, or the legacy file without a store.
  std::vector<DataWriteNotice> notices;
  ContextWriter writer{"peer:Netcode(1)", [&](DataWriteNotice n) { notices.push_back(std::move(n)); }};
  write_context_text(&store, writer, "c2", "hello", std::string("ev1"), log.fn());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].digest, "digest-c2");
  EXPECT_EQ(notices[0].size, 5u);
  EXPECT_EQ(notices[0].cause_event_id, std::optional<std::string>("ev1"));
  write_context_text(nullptr, writer, "c3", "file text", std::nullopt, log.fn());
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_TRUE(log.has("[engine] doc store unavailable — writing context c3 to the legacy FILE (DEGRADED)"));
  std::ifstream in(dir.path() / "context" / "c3.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "file text");
  write_context_text(nullptr, writer, "../c4", "x", std::nullopt, log.fn());
  EXPECT_TRUE(log.has_containing("[engine] context file fallback write for ../c4 failed: refusing node id"));
}

}  // namespace
}  // namespace vumo::engine::board
