#include "vumo/core/data_dir.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "scoped_env.hpp"
#include "terminal_text.hpp"

namespace fs = std::filesystem;

namespace vumo::core {
namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    share_ = tmp_.path() / "share";
    fs::create_directories(share_);
    env_.set("HOME", (tmp_.path() / "home").string());
    env_.set("XDG_DATA_HOME", share_.string());
    env_.unset("JAXO_DATA_DIR");
    env_.unset("VUMO_DATA_DIR");
  }
  // Resolves and returns what went to standard error.
  std::string resolve(Result<DataDir>& out) {
    ::testing::internal::CaptureStderr();
    out = resolve_data_dir();
    return testing::without_times(::testing::internal::GetCapturedStderr());
  }

  testing::TempDir tmp_;
  testing::ScopedEnv env_;
  fs::path share_;
};

TEST(DataDirChoice, TableRows) {
  struct Row {
    bool over, cur, leg, link;
    DataDirChoice want;
  };
  const Row rows[] = {
      {true, true, true, true, DataDirChoice::kOverride},
      {false, false, true, true, DataDirChoice::kUseCurrentLegacyLink},
      {false, false, true, false, DataDirChoice::kMigrate},
      {false, false, false, false, DataDirChoice::kFresh},
      {false, true, true, false, DataDirChoice::kAmbiguous},
      {false, true, false, false, DataDirChoice::kUseCurrent},
  };
  for (const Row& r : rows) EXPECT_EQ(choose_data_dir(r.over, r.cur, r.leg, r.link), r.want);
}

TEST_F(DataDirTest, FreshCreatesLayoutAndPrivateDefaultConfig) {
  Result<DataDir> d = Error{};
  EXPECT_EQ(resolve(d), "");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->root, share_ / "jaxo");
  for (const char* sub : {"types", "projects", "agents", "templates", "blueprints"}) {
    EXPECT_TRUE(fs::is_directory(d->root / sub)) << sub;
    EXPECT_EQ(mode_of(d->root / sub), 0700u) << sub;
  }
  EXPECT_EQ(mode_of(d->root), 0700u);
  EXPECT_EQ(mode_of(d->root / "config.toml"), 0600u);
  auto cfg = load_config(*d);
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->default_working_dir, (tmp_.path() / "home").string());
  // Nothing but config.toml is left beside it.
  int files = 0;
  for (const auto& e : fs::directory_iterator(d->root)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

TEST_F(DataDirTest, OverrideRules) {
  fs::path jaxo = tmp_.path() / "j";
  fs::path vumo = tmp_.path() / "v";
  struct Case {
    std::optional<std::string> jaxo_env, vumo_env;
    fs::path want;
  };
  const Case cases[] = {
      {jaxo.string(), vumo.string(), jaxo},
      {std::nullopt, vumo.string(), vumo},
      {std::string(), vumo.string(), vumo},  // a blank JAXO_ variable counts as unset, as for every setting
      {std::nullopt, std::string(), share_ / "jaxo"},
  };
  for (const Case& c : cases) {
    if (c.jaxo_env)
      env_.set("JAXO_DATA_DIR", *c.jaxo_env);
    else
      env_.unset("JAXO_DATA_DIR");
    if (c.vumo_env)
      env_.set("VUMO_DATA_DIR", *c.vumo_env);
    else
      env_.unset("VUMO_DATA_DIR");
    Result<DataDir> d = Error{};
    resolve(d);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->root, c.want);
    EXPECT_TRUE(fs::is_regular_file(c.want / "config.toml"));
  }
}

// Without HOME and without an account entry there is no platform folder: only
// a user id that has no entry shows that, so the check runs in a child that
// switches to one (possible only when the tests run as root).
TEST_F(DataDirTest, NoHomeAnywhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a user id without an account entry";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setuid(54321) != 0 || ::getpwuid(54321) != nullptr) ::_exit(30);
    // The child ends in _exit: nothing to restore.
    env_.set("HOME", "");
    env_.unset("XDG_DATA_HOME");
    env_.set("JAXO_DATA_DIR", "/tmp/vumo-never-created");
    auto d = resolve_data_dir();
    if (d || d.error() != "Could not determine platform data directory") ::_exit(31);
    if (default_config().default_working_dir != "~") ::_exit(32);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DataDirTest, MigratesLegacyFolderAndLeavesLink) {
  fs::create_directories(share_ / "vumo" / "projects");
  write_file(share_ / "vumo" / "snapshot.toml", "kept");
  Result<DataDir> d = Error{};
  std::string err = resolve(d);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->root, share_ / "jaxo");
  EXPECT_EQ(read_file(share_ / "jaxo" / "snapshot.toml"), "kept");
  EXPECT_TRUE(fs::is_symlink(share_ / "vumo"));
  EXPECT_EQ(fs::read_symlink(share_ / "vumo"), share_ / "jaxo");
  EXPECT_EQ(err, "INFO [data] data.dir.migrated from=" + (share_ / "vumo").string() +
                     " to=" + (share_ / "jaxo").string() + " (compatibility symlink left behind)\n");
  EXPECT_EQ(resolve(d), "");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->root, share_ / "jaxo");
}

TEST_F(DataDirTest, BothRealFoldersAreAmbiguousOnEveryCall) {
  fs::create_directories(share_ / "jaxo");
  fs::create_directories(share_ / "vumo");
  write_file(share_ / "vumo" / "x", "legacy");
  std::string want = "WARN [data] data.dir.ambiguous using=" + (share_ / "jaxo").string() +
                     " ignoring=" + (share_ / "vumo").string() +
                     " — BOTH exist as real directories; the ignored one is NOT being read\n";
  for (int i = 0; i < 2; ++i) {
    Result<DataDir> d = Error{};
    EXPECT_EQ(resolve(d), want);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->root, share_ / "jaxo");
  }
  EXPECT_EQ(read_file(share_ / "vumo" / "x"), "legacy");
  EXPECT_FALSE(fs::exists(share_ / "vumo" / "config.toml"));
}

TEST_F(DataDirTest, RegularFileAtLegacyPathIsMoved) {
  write_file(share_ / "vumo", "file");
  Result<DataDir> d = Error{};
  resolve(d);
  EXPECT_TRUE(fs::is_regular_file(share_ / "jaxo"));
  EXPECT_TRUE(fs::is_symlink(share_ / "vumo"));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().rfind("Failed to create " + (share_ / "jaxo").string() + ": ", 0), 0u);
}

TEST_F(DataDirTest, ExistingConfigIsNeverTouched) {
  fs::create_directories(share_ / "jaxo");
  write_file(share_ / "jaxo" / "config.toml", "not [valid toml");
  Result<DataDir> d = Error{};
  resolve(d);
  ASSERT_TRUE(d);
  EXPECT_EQ(read_file(d->root / "config.toml"), "not [valid toml");
  auto cfg = load_config(*d);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().rfind("Failed to parse " + (d->root / "config.toml").string() + ": ", 0), 0u);
}

TEST_F(DataDirTest, PermissionsOnlyOnFoldersThatAreOurs) {
  fs::path own = tmp_.path() / "own";
  fs::create_directories(own);
  fs::permissions(own, fs::perms(0755));
  fs::path shared = tmp_.path() / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);

  env_.set("JAXO_DATA_DIR", own.string());
  Result<DataDir> d = Error{};
  resolve(d);
  ASSERT_TRUE(d);
  EXPECT_EQ(mode_of(own), 0700u);

  env_.set("JAXO_DATA_DIR", shared.string());
  resolve(d);
  ASSERT_TRUE(d);
  EXPECT_EQ(mode_of(shared), 01777u);

  if (::geteuid() == 0) {  // someone else's folder keeps its mode
    fs::path theirs = tmp_.path() / "theirs";
    fs::create_directories(theirs);
    fs::permissions(theirs, fs::perms(0755));
    ASSERT_EQ(::chown(theirs.c_str(), 54321, 54321), 0);
    env_.set("JAXO_DATA_DIR", theirs.string());
    resolve(d);
    ASSERT_TRUE(d);
    EXPECT_EQ(mode_of(theirs), 0755u);
  }
}

// Sub-folders left 0755 by older builds are narrowed on the next start; a
// folder the user linked elsewhere and a shared one keep their modes.
TEST_F(DataDirTest, SubFoldersAreOwnerOnlyUnlessLinkedOrShared) {
  fs::path root = tmp_.path() / "data";
  fs::path elsewhere = tmp_.path() / "elsewhere";
  fs::create_directories(root);
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms(0755));
  struct Case {
    const char* sub;
    enum { kOld, kLink, kShared } kind;
    mode_t want;
  } cases[] = {{"types", Case::kOld, 0700},
               {"agents", Case::kOld, 0700},
               {"templates", Case::kLink, 0755},
               {"blueprints", Case::kShared, 01777}};
  for (const auto& c : cases) {
    fs::path p = root / c.sub;
    if (c.kind == Case::kLink) {
      fs::create_directory_symlink(elsewhere, p);
    } else {
      fs::create_directories(p);
      ::chmod(p.c_str(), c.kind == Case::kOld ? 0755 : 01777);
    }
  }
  // Even a umask that takes the owner's own bits away leaves them 0700.
  const mode_t old_mask = ::umask(0277);
  env_.set("JAXO_DATA_DIR", root.string());
  Result<DataDir> d = Error{};
  resolve(d);
  ::umask(old_mask);
  ASSERT_TRUE(d) << d.error();
  for (const auto& c : cases) EXPECT_EQ(mode_of(root / c.sub), c.want) << c.sub;
  EXPECT_EQ(mode_of(root / "projects"), 0700u);
  EXPECT_TRUE(fs::is_symlink(root / "templates"));

  // A file where a folder belongs is an error, not a silent success.
  fs::path other = tmp_.path() / "other";
  fs::create_directories(other);
  write_file(other / "types", "not a folder");
  env_.set("JAXO_DATA_DIR", other.string());
  resolve(d);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().rfind("Failed to create " + (other / "types").string() + ": ", 0), 0u) << d.error();
}

TEST_F(DataDirTest, SaveConfigReplacesAtomicallyWithOwnerOnlyFile) {
  Result<DataDir> d = Error{};
  resolve(d);
  ASSERT_TRUE(d);
  fs::permissions(d->root / "config.toml", fs::perms(0644));
  auto cfg = load_config(*d);
  ASSERT_TRUE(cfg);
  cfg->api_key = "api:secret";
  ASSERT_TRUE(save_config(*d, *cfg));
  EXPECT_EQ(mode_of(d->root / "config.toml"), 0600u);
  auto back = load_config(*d);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->api_key, "api:secret");
  for (const auto& e : fs::directory_iterator(d->root)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST_F(DataDirTest, LoadConfigMissingFileFails) {
  DataDir d{tmp_.path() / "nowhere"};
  auto cfg = load_config(d);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().rfind("Failed to read " + (d.root / "config.toml").string() + ": ", 0), 0u);
}

TEST_F(DataDirTest, ContextFiles) {
  DataDir d{tmp_.path() / "root"};
  auto empty = read_context(d, "notes");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  ASSERT_TRUE(write_context(d, "notes", "hello\n"));
  EXPECT_EQ(read_file(d.root / "context" / "notes.txt"), "hello\n");
  EXPECT_EQ(mode_of(d.root / "context"), 0700u);
  auto back = read_context(d, "notes");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "hello\n");

  for (std::string bad : {std::string("../x"), std::string("a/b"), std::string(".hidden"), std::string(".."),
                          std::string("a..b"), std::string("a\0b", 3), std::string("")}) {
    EXPECT_FALSE(context_path(d, bad)) << bad;
    EXPECT_FALSE(write_context(d, bad, "x")) << bad;
    EXPECT_FALSE(read_context(d, bad)) << bad;
  }
  EXPECT_FALSE(fs::exists(tmp_.path() / "x.txt"));
}

}  // namespace
}  // namespace vumo::core
