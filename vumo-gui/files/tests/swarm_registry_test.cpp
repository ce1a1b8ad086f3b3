#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "file_text.hpp"
#include "scoped_env.hpp"
#include "vumo/base/clock.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/files/swarm_registry.hpp"
#include "vumo/gui/files/swarm_registry_handle.hpp"

namespace vumo::gui::files {
namespace {

using vumo::testing::read_text_file;
using vumo::testing::ScopedEnv;
using vumo::testing::TempDir;
using vumo::testing::write_text_file;

const std::string kSeededText = "[[swarm]]\nname = \"local\"\nkind = \"local\"\nlast_connected_epoch = 0\n";

// The registry's own clock: std::time reads a coarser one that can still
// show the previous second.
uint64_t now_secs() { return static_cast<uint64_t>(base::system_clock().now_ms() / 1000); }

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A registry in a temporary folder: the data directory and the registry file
// both point inside it, never at the operator's own. `opened` is the file
// opened from the environment as it was last pointed.
class RegistryDir {
 public:
  RegistryDir() {
    env_.set("JAXO_DATA_DIR", (dir_.path() / "data").string());
    point_at(file());
  }
  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path file() const { return dir_.path() / "swarms.toml"; }
  void point_at(const std::filesystem::path& p) {
    env_.set("VUMO_SWARMS_FILE", p.string());
    opened_ = open_swarm_registry_file();
  }
  void unset_file() {
    env_.unset("VUMO_SWARMS_FILE");
    opened_ = open_swarm_registry_file();
  }
  SwarmRegistryFile& opened() const { return *opened_; }
  const std::shared_ptr<SwarmRegistryFile>& shared() const { return opened_; }
  std::string text() const { return read_text_file(file()).value_or("<none>"); }
  // Files beside the registry whose names start with `prefix`.
  std::vector<std::filesystem::path> siblings(std::string_view prefix) const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    return out;
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
  std::shared_ptr<SwarmRegistryFile> opened_;
};

// What the call wrote on standard error, beside its result.
template <class Fn>
auto with_stderr(Fn&& fn) {
  ::testing::internal::CaptureStderr();
  auto result = fn();
  return std::pair{std::move(result), ::testing::internal::GetCapturedStderr()};
}

SwarmRegistry quiet_load(SwarmRegistryFile& file) {
  return with_stderr([&] { return load_swarm_registry(file); }).first;
}

SwarmEntry remote(std::string name, std::string url) {
  return SwarmEntry{.name = std::move(name), .kind = SwarmKind::Remote, .url = std::move(url)};
}

TEST(GuiFiles, RegistryFirstLoadSavesTheSeededFileOwnerOnly) {
  RegistryDir d;
  auto [reg, err] = with_stderr([&] { return load_swarm_registry(d.opened()); });
  EXPECT_EQ(reg, seeded_swarm_registry());
  EXPECT_EQ(err, "");
  EXPECT_EQ(d.text(), kSeededText);
  EXPECT_EQ(mode_of(d.file()), 0600u);
  EXPECT_EQ(*serialize_swarm_registry(seeded_swarm_registry()), kSeededText);
  EXPECT_TRUE(d.siblings("swarms.toml.").empty());  // no temporary file left behind

  // Without VUMO_SWARMS_FILE the file is the data directory's.
  d.unset_file();
  EXPECT_EQ(swarms_file_path(), d.root() / "data" / "swarms.toml");
  EXPECT_EQ(d.opened().path(), d.root() / "data" / "swarms.toml");
  EXPECT_EQ(quiet_load(d.opened()), seeded_swarm_registry());
  EXPECT_EQ(read_text_file(d.root() / "data" / "swarms.toml"), kSeededText);

  // A file in folders that do not exist yet: they are created.
  d.point_at(d.root() / "a" / "b" / "swarms.toml");
  EXPECT_EQ(quiet_load(d.opened()), seeded_swarm_registry());
  EXPECT_EQ(read_text_file(d.root() / "a" / "b" / "swarms.toml"), kSeededText);
}

TEST(GuiFiles, RegistryReadingTable) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::vector<SwarmEntry>> want;  // none: the file is refused
  };
  SwarmEntry full{"box", SwarmKind::Remote, "https://box", "key", "/d", "127.0.0.1:1", "127.0.0.1:2",
                  7,     "sess_1",          "next",        "src", 9};
  const std::vector<Case> cases = {
      {"empty", "", std::vector<SwarmEntry>{}},
      {"no swarm key", "title = 'x'\n[other]\nk = 1\n", std::vector<SwarmEntry>{}},
      {"no local entry", "[[swarm]]\nname = 'b'\nkind = 'remote'\n",
       std::vector{SwarmEntry{.name = "b", .kind = SwarmKind::Remote}}},
      {"missing epoch, unknown keys, comments",
       "# mine\nextra = 1\n[[swarm]]\nkind = 'local'\nname = 'local'\ncolour = 'red'\n",
       std::vector{SwarmEntry{.name = "local"}}},
      {"inline tables", "swarm = [{name = 'local', kind = 'local', last_connected_epoch = 3}]\n",
       std::vector{SwarmEntry{.name = "local", .last_connected_epoch = 3}}},
      {"array form of 2", "swarm = [['b', 'remote']]\n",
       std::vector{SwarmEntry{.name = "b", .kind = SwarmKind::Remote}}},
      {"array form of 13",
       "swarm = [['box', 'remote', 'https://box', 'key', '/d', '127.0.0.1:1', '127.0.0.1:2', 7, 'sess_1', 'next', "
       "'src', 9, 'ignored']]\n",
       std::vector{full}},
      {"array form of 1", "swarm = [['b']]\n", std::nullopt},
      {"missing kind", "[[swarm]]\nname = 'b'\n", std::nullopt},
      {"missing name", "[[swarm]]\nkind = 'local'\n", std::nullopt},
      {"kind Local", "[[swarm]]\nname = 'b'\nkind = 'Local'\n", std::nullopt},
      {"negative epoch", "[[swarm]]\nname = 'b'\nkind = 'local'\nlast_connected_epoch = -1\n", std::nullopt},
      {"fractional epoch", "[[swarm]]\nname = 'b'\nkind = 'local'\nlast_connected_epoch = 1.5\n", std::nullopt},
      {"text epoch", "[[swarm]]\nname = 'b'\nkind = 'local'\nsuperseded_at_epoch = '1'\n", std::nullopt},
      {"number for a text", "[[swarm]]\nname = 'b'\nkind = 'local'\nurl = 1\n", std::nullopt},
      {"not toml", "[[swarm]\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_swarm_registry(c.text);
    ASSERT_EQ(got.ok(), c.want.has_value()) << c.name << ": " << (got ? "" : got.error());
    if (c.want) {
      EXPECT_EQ(got->swarm, *c.want) << c.name;
    }
  }
  const std::string kind_error = parse_swarm_registry("[[swarm]]\nname = 'b'\nkind = 'Local'\n").error();
  EXPECT_TRUE(kind_error.find("`local`") != std::string::npos && kind_error.find("`remote`") != std::string::npos)
      << kind_error;
}

TEST(GuiFiles, RegistryLoadOfAFileWithoutEntriesAddsLocalInMemoryOnly) {
  RegistryDir d;
  for (const std::string text : {"", "title = 'x'\n"}) {
    ASSERT_TRUE(write_text_file(d.file(), text));
    auto [reg, err] = with_stderr([&] { return load_swarm_registry(d.opened()); });
    EXPECT_EQ(reg, seeded_swarm_registry());
    EXPECT_EQ(err, "");
    EXPECT_EQ(d.text(), text);  // not written
  }
  ASSERT_TRUE(write_text_file(d.file(), "[[swarm]]\nname = 'b'\nkind = 'remote'\n"));
  EXPECT_EQ(quiet_load(d.opened()).swarm.size(), 1u);  // no "local" added beside entries
}

TEST(GuiFiles, RegistryWritesOnlyThePresentKeysInFieldOrder) {
  RegistryDir d;
  SwarmRegistry reg;
  reg.swarm.push_back(SwarmEntry{.name = "bare", .kind = SwarmKind::Remote});
  reg.swarm.push_back(SwarmEntry{"box", SwarmKind::Remote, "https://box", "key", "/d", "127.0.0.1:1", "127.0.0.1:2", 7,
                                 "sess_1", "next", "src", 9});
  ASSERT_TRUE(save_swarm_registry(d.opened(), reg));
  EXPECT_EQ(d.text(),
            "[[swarm]]\nname = \"bare\"\nkind = \"remote\"\nlast_connected_epoch = 0\n"
            "\n[[swarm]]\nname = \"box\"\nkind = \"remote\"\nurl = \"https://box\"\napi_key = \"key\"\n"
            "data_dir = \"/d\"\nengine_bind = \"127.0.0.1:1\"\nwebhook_bind = \"127.0.0.1:2\"\n"
            "last_connected_epoch = 7\nsession_token = \"sess_1\"\nsuperseded_by = \"next\"\n"
            "published_from = \"src\"\nsuperseded_at_epoch = 9\n");
  EXPECT_EQ(mode_of(d.file()), 0600u);
  EXPECT_EQ(quiet_load(d.opened()), reg);

  // A file widened by hand is owner-only again after the next save.
  ::chmod(d.file().c_str(), 0644);
  ASSERT_TRUE(save_swarm_registry(d.opened(), reg));
  EXPECT_EQ(mode_of(d.file()), 0600u);

  // An epoch TOML cannot hold refuses the save and leaves the file whole.
  const std::string before = d.text();
  reg.swarm[0].last_connected_epoch = uint64_t{1} << 63;
  auto saved = save_swarm_registry(d.opened(), reg);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("serialize swarms: ")) << saved.error();
  EXPECT_EQ(d.text(), before);
}

TEST(GuiFiles, RegistryDamagedFileIsCopiedAsideAndReplacedByTheNextSave) {
  for (const std::string damaged :
       {"[[swarm]]\nname = 'b'\napi_key = 'k'\n", "[[swarm]]\nname = 'b'\nkind = 'Local'\n", "\xff\xfe"}) {
    RegistryDir d;
    ASSERT_TRUE(write_text_file(d.file(), damaged));
    auto [reg, err] = with_stderr([&] { return load_swarm_registry(d.opened()); });
    EXPECT_EQ(reg, seeded_swarm_registry());
    const auto copies = d.siblings("swarms.toml.corrupt-");
    ASSERT_EQ(copies.size(), 1u) << err;
    const std::string prefix = "[swarms] registry load failed (";
    const std::string middle = "); preserved the unparseable file at " + copies[0].string() +
                               " \u2014 recover your entries from there. Using a seeded default.\n";
    EXPECT_TRUE(err.starts_with(prefix + (damaged[0] == '\xff' ? "read " : "parse ") + d.file().string() + ": "))
        << err;
    EXPECT_TRUE(err.ends_with(middle)) << err;
    EXPECT_EQ(read_text_file(copies[0]), damaged);
    EXPECT_EQ(mode_of(copies[0]), 0600u);
    EXPECT_EQ(d.text(), damaged);  // stays until the next save

    ASSERT_TRUE(with_stderr([&] { return upsert_swarm_entry(d.opened(), reg, remote("box", "https://box")); }).first);
    SwarmRegistry want = seeded_swarm_registry();
    want.swarm.push_back(remote("box", "https://box"));
    EXPECT_EQ(quiet_load(d.opened()), want);
    EXPECT_TRUE(d.siblings("swarms.toml.bad-").empty());  // the copy already holds it
  }
}

// Folders squatting on the names a copy of the damaged file would take, for
// every second the test may run in, so that copy fails.
void squat_copy_names(const RegistryDir& d, std::string_view suffix) {
  const uint64_t now = now_secs();
  for (uint64_t t = now - 2; t <= now + 120; ++t) {
    std::filesystem::create_directories(
        d.root() / (std::string("swarms.toml") + std::string(suffix) + std::to_string(t)) / "taken");
  }
}

TEST(GuiFiles, RegistryDamageThatCouldNotBeCopiedIsNeverLost) {
  struct Case {
    const char* name;
    bool bad_copy_possible;
  };
  const std::string damaged = "[[swarm]]\nname = 'b'\napi_key = 'secret'\n";
  for (const Case c : {Case{"backed up before the save", true}, Case{"save refused", false}}) {
    RegistryDir d;
    ASSERT_TRUE(write_text_file(d.file(), damaged));
    squat_copy_names(d, ".corrupt-");
    if (!c.bad_copy_possible) squat_copy_names(d, ".bad-");
    auto [reg, err] = with_stderr([&] { return load_swarm_registry(d.opened()); });
    EXPECT_EQ(reg, seeded_swarm_registry()) << c.name;
    EXPECT_NE(
        err.find("; ALSO could not back up the bad file (preserve " + d.root().string() + "/swarms.toml.corrupt-"),
        std::string::npos)
        << err;
    EXPECT_TRUE(err.ends_with("). Using a seeded default.\n")) << err;

    auto [saved, save_err] =
        with_stderr([&] { return register_local_swarm(d.opened(), reg, "local", "e", "w", "/d"); });
    if (c.bad_copy_possible) {
      ASSERT_TRUE(saved) << saved.error();
      std::vector<std::filesystem::path> bad;
      for (const auto& p : d.siblings("swarms.toml.bad-"))
        if (std::filesystem::is_regular_file(p)) bad.push_back(p);
      ASSERT_EQ(bad.size(), 1u);
      EXPECT_EQ(save_err, "[swarms] kept the damaged registry at " + bad[0].string() + " before writing a fresh one\n");
      EXPECT_EQ(read_text_file(bad[0]), damaged);
      EXPECT_EQ(mode_of(bad[0]), 0600u);
      EXPECT_EQ(quiet_load(d.opened()).swarm.at(0).data_dir, "/d");
      // Kept once: the next save writes without another copy.
      ASSERT_TRUE(with_stderr([&] { return save_swarm_registry(d.opened(), reg); }).second.empty());
    } else {
      ASSERT_FALSE(saved);
      EXPECT_TRUE(saved.error().starts_with(
          "[swarms] registry is damaged and could not be backed up: " + d.root().string() + "/swarms.toml.bad-"))
          << saved.error();
      EXPECT_EQ(d.text(), damaged);
      mark_swarm_connected(d.opened(), reg, "local");  // drops its save error; the file still stays
      EXPECT_EQ(d.text(), damaged);
    }
  }
}

TEST(GuiFiles, RegistryPathThatIsNoFile) {
  RegistryDir d;
  // A folder: the read and the copy fail, the seeded registry is used and no
  // save can replace the folder.
  std::filesystem::create_directory(d.root() / "folder");
  d.point_at(d.root() / "folder");
  auto [reg, err] = with_stderr([&] { return load_swarm_registry(d.opened()); });
  EXPECT_EQ(reg, seeded_swarm_registry());
  EXPECT_TRUE(err.starts_with("[swarms] registry load failed (read " + (d.root() / "folder").string() + ": ")) << err;
  EXPECT_NE(err.find("; ALSO could not back up the bad file (preserve " + d.root().string() + "/folder.corrupt-"),
            std::string::npos)
      << err;
  auto saved = with_stderr([&] { return upsert_swarm_entry(d.opened(), reg, remote("b", "u")); }).first;
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("[swarms] registry is damaged and could not be backed up: ")) << saved.error();
  EXPECT_TRUE(std::filesystem::is_directory(d.root() / "folder"));

  // Below a plain file: no folder can be made, the seeded save fails and the
  // load says so.
  ASSERT_TRUE(write_text_file(d.root() / "plain", "x"));
  d.point_at(d.root() / "plain" / "swarms.toml");
  std::tie(reg, err) = with_stderr([&] { return load_swarm_registry(d.opened()); });
  EXPECT_EQ(reg, seeded_swarm_registry());
  EXPECT_TRUE(err.starts_with("[swarms] registry load failed (create " + (d.root() / "plain").string() + ": ")) << err;
  EXPECT_TRUE(err.ends_with("); using a seeded default\n")) << err;
}

// A file with a comment: a save would drop it, so its presence shows that
// nothing was written.
constexpr const char* kCommentedFile =
    "# by hand\n[[swarm]]\nname = 'local'\nkind = 'local'\n"
    "[[swarm]]\nname = 'twin'\nkind = 'remote'\nurl = 'https://one'\n"
    "[[swarm]]\nname = 'twin'\nkind = 'remote'\nurl = 'https://two'\nsession_token = 'sess_a'\n";

TEST(GuiFiles, RegistryEditsTable) {
  struct Case {
    const char* name;
    std::function<bool(SwarmRegistryFile&, SwarmRegistry&)> edit;  // the edit's own result
    bool saved;
    std::function<void(const SwarmRegistry&)> check;  // on the file's registry
  };
  const auto entry = [](const SwarmRegistry& r, size_t i) -> const SwarmEntry& { return r.swarm.at(i); };
  const std::vector<Case> cases = {
      {"upsert replaces the first of two as a whole",
       [](SwarmRegistryFile& f, SwarmRegistry& r) { return upsert_swarm_entry(f, r, SwarmEntry{.name = "twin"}).ok(); },
       true,
       [&](const SwarmRegistry& r) {
         EXPECT_EQ(entry(r, 1), SwarmEntry{.name = "twin"});
         EXPECT_EQ(entry(r, 2).url, "https://two");
       }},
      {"upsert appends",
       [](SwarmRegistryFile& f, SwarmRegistry& r) { return upsert_swarm_entry(f, r, remote("new", "u")).ok(); }, true,
       [&](const SwarmRegistry& r) { EXPECT_EQ(entry(r, 3), remote("new", "u")); }},
      {"remove removes both", [](SwarmRegistryFile& f, SwarmRegistry& r) { return remove_swarm_entry(f, r, "twin"); },
       true, [](const SwarmRegistry& r) { EXPECT_EQ(r, seeded_swarm_registry()); }},
      {"remove local",
       [](SwarmRegistryFile& f, SwarmRegistry& r) { return !remove_swarm_entry(f, r, "local"); },
       false,
       {}},
      {"remove unknown",
       [](SwarmRegistryFile& f, SwarmRegistry& r) { return !remove_swarm_entry(f, r, "Twin"); },
       false,
       {}},
      {"mark unknown still saves",
       [](SwarmRegistryFile& f, SwarmRegistry& r) {
         mark_swarm_connected(f, r, "nobody");
         return true;
       },
       true, [&](const SwarmRegistry& r) { EXPECT_EQ(entry(r, 1).last_connected_epoch, 0u); }},
      {"mark stamps the first",
       [](SwarmRegistryFile& f, SwarmRegistry& r) {
         mark_swarm_connected(f, r, "twin");
         return true;
       },
       true,
       [&](const SwarmRegistry& r) {
         EXPECT_GE(entry(r, 1).last_connected_epoch + 5, now_secs());
         EXPECT_LE(entry(r, 1).last_connected_epoch, now_secs());
         EXPECT_EQ(entry(r, 2).last_connected_epoch, 0u);
       }},
      {"register keeps kind and the rest",
       [](SwarmRegistryFile& f, SwarmRegistry& r) {
         return register_local_swarm(f, r, "twin", "e:1", "w:2", "/d").ok();
       },
       true,
       [&](const SwarmRegistry& r) {
         SwarmEntry want = remote("twin", "https://one");
         want.engine_bind = "e:1";
         want.webhook_bind = "w:2";
         want.data_dir = "/d";
         EXPECT_EQ(entry(r, 1), want);
       }},
      {"register appends a local",
       [](SwarmRegistryFile& f, SwarmRegistry& r) {
         return register_local_swarm(f, r, "mine", "e:1", "w:2", "/d").ok();
       },
       true,
       [&](const SwarmRegistry& r) {
         EXPECT_EQ(entry(r, 3),
                   (SwarmEntry{.name = "mine", .data_dir = "/d", .engine_bind = "e:1", .webhook_bind = "w:2"}));
       }},
      {"publication onto existing entries",
       [](SwarmRegistryFile& f, SwarmRegistry& r) {
         return record_swarm_publication(f, r, "local", "twin", "https://box", 42).ok();
       },
       true,
       [&](const SwarmRegistry& r) {
         EXPECT_EQ(entry(r, 0), (SwarmEntry{.name = "local", .superseded_by = "twin", .superseded_at_epoch = 42}));
         SwarmEntry want = remote("twin", "https://box");
         want.published_from = "local";
         EXPECT_EQ(entry(r, 1), want);
         EXPECT_EQ(entry(r, 2).url, "https://two");
       }},
      {"publication appends both",
       [](SwarmRegistryFile& f, SwarmRegistry& r) {
         return record_swarm_publication(f, r, "old", "box", "https://box", 42).ok();
       },
       true,
       [&](const SwarmRegistry& r) {
         ASSERT_EQ(r.swarm.size(), 5u);
         SwarmEntry want = remote("box", "https://box");
         want.published_from = "old";
         EXPECT_EQ(entry(r, 3), want);
         EXPECT_EQ(entry(r, 4), (SwarmEntry{.name = "old", .superseded_by = "box", .superseded_at_epoch = 42}));
       }},
      {"publication from an empty source",
       [](SwarmRegistryFile& f, SwarmRegistry& r) {
         return record_swarm_publication(f, r, "", "box", "https://box", 42).ok();
       },
       true,
       [&](const SwarmRegistry& r) {
         ASSERT_EQ(r.swarm.size(), 4u);
         EXPECT_EQ(entry(r, 3).published_from, "");
         EXPECT_EQ(entry(r, 0), SwarmEntry{.name = "local"});
       }},
      {"blank token",
       [](SwarmRegistryFile& f, SwarmRegistry& r) {
         return remember_swarm_session_token(f, r, "twin", " \t\u3000\n").ok();
       },
       false,
       {}},
      {"same token stored on the first",
       [](SwarmRegistryFile& f, SwarmRegistry& r) {
         r.swarm.at(1).session_token = "sess_same";
         return remember_swarm_session_token(f, r, "twin", " sess_same ").ok();
       },
       false,
       {}},
      {"token trimmed onto the first",
       [](SwarmRegistryFile& f, SwarmRegistry& r) {
         return remember_swarm_session_token(f, r, "twin", "  sess_b\n").ok();
       },
       true,
       [&](const SwarmRegistry& r) {
         EXPECT_EQ(entry(r, 1).session_token, "sess_b");
         EXPECT_EQ(entry(r, 1).url, "https://one");
         EXPECT_EQ(entry(r, 2).session_token, "sess_a");
       }},
      {"token for a new name",
       [](SwarmRegistryFile& f, SwarmRegistry& r) {
         return remember_swarm_session_token(f, r, "fresh", "sess_c").ok();
       },
       true,
       [&](const SwarmRegistry& r) {
         EXPECT_EQ(entry(r, 3), (SwarmEntry{.name = "fresh", .kind = SwarmKind::Remote, .session_token = "sess_c"}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryDir d;
    ASSERT_TRUE(write_text_file(d.file(), kCommentedFile));
    SwarmRegistry reg = quiet_load(d.opened());
    EXPECT_TRUE(c.edit(d.opened(), reg));
    if (!c.saved) {
      EXPECT_EQ(d.text(), kCommentedFile);
      continue;
    }
    EXPECT_EQ(d.text(), *serialize_swarm_registry(reg));
    const SwarmRegistry on_disk = quiet_load(d.opened());
    EXPECT_EQ(on_disk, reg);
    if (c.check) c.check(on_disk);
  }
}

TEST(GuiFiles, RegistryEditsFromManyThreadsLoseNothing) {
  RegistryDir d;
  constexpr int kThreads = 4;
  constexpr int kEdits = 6;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread holds the one opened file, as the connect workers do.
      threads.emplace_back([t, file = d.shared()] {
        for (int i = 0; i < kEdits; ++i) {
          const std::string name = "s" + std::to_string(t) + "-" + std::to_string(i);
          auto saved = edit_swarm_registry(
              *file, [&](SwarmRegistry& reg) { return upsert_swarm_entry(*file, reg, remote(name, "u")); });
          EXPECT_TRUE(saved) << saved.error();
        }
      });
    }
  }
  const SwarmRegistry reg = quiet_load(d.opened());
  EXPECT_EQ(reg.swarm.size(), size_t{1 + kThreads * kEdits});
  EXPECT_EQ(reg.swarm.at(0).name, "local");
}

TEST(GuiFiles, AnOpenedRegistryKeepsItsPathAndAWorldKeepsItsFile) {
  RegistryDir d;
  const std::shared_ptr<SwarmRegistryFile> first = d.shared();
  d.point_at(d.root() / "later.toml");
  EXPECT_EQ(first->path(), d.file());
  // Its load seeds, and so saves, where it was opened.
  EXPECT_EQ(quiet_load(*first), seeded_swarm_registry());
  EXPECT_EQ(d.text(), kSeededText);
  EXPECT_FALSE(std::filesystem::exists(d.root() / "later.toml"));

  ecs::World given;
  given.insert_resource(SwarmRegistryHandle{first});
  EXPECT_EQ(swarm_registry_of(given), first);
  // A world given none opens one from the environment at its first use and
  // keeps it.
  ecs::World bare;
  const std::shared_ptr<SwarmRegistryFile> opened = swarm_registry_of(bare);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->path(), d.root() / "later.toml");
  d.point_at(d.root() / "latest.toml");
  EXPECT_EQ(swarm_registry_of(bare), opened);
  EXPECT_EQ(swarm_registry_of(given), first);
  EXPECT_EQ(swarm_registry_of(given)->path(), d.file());
}

}  // namespace
}  // namespace vumo::gui::files
