#include "vumo/engine/startup/engine_start.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "vumo/core/config.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/engine/startup/engine_runtime_plugin.hpp"
#include "vumo/engine/store/store_principals.hpp"
#include "vumo/net/net_helpers.hpp"

namespace vumo::engine::startup {
namespace {

using store::count_users;
using store::find_user_by_email;
using store::kSelfOwnerEmail;
using store::open_store;
using store::StoreHandle;

namespace fs = std::filesystem;

struct LogCapture {
  std::vector<std::pair<LogLevel, std::string>> lines;
  LogFn fn() {
    return [this](LogLevel level, std::string_view line) { lines.push_back({level, std::string(line)}); };
  }
  int count(LogLevel level, std::string_view part) const {
    int n = 0;
    for (const auto& [l, text] : lines) n += (l == level && text.find(part) != std::string::npos) ? 1 : 0;
    return n;
  }
};

// An in-memory user table behind the start-up store interface.
struct FakeStore {
  std::map<std::string, SeedUser> users;  // by e-mail
  std::optional<std::string> fail_register;
  bool fail_lookups = false;
  int ensure_calls = 0;

  StartupStore view() {
    StartupStore s;
    s.register_user = [this](const SeedUser& u) -> base::Result<void> {
      if (fail_register) return base::Err(*fail_register);
      if (users.count(u.email)) return base::Err("email {} already registered", u.email);
      users[u.email] = u;
      return base::Ok();
    };
    s.user_exists = [this](const std::string& email) -> base::Result<bool> {
      if (fail_lookups) return base::Err("lookup failed");
      return users.count(email) != 0;
    };
    s.count_users = [this]() -> base::Result<uint64_t> {
      if (fail_lookups) return base::Err("count failed");
      return users.size();
    };
    s.ensure_self_owner = [this]() -> base::Result<std::string> {
      ++ensure_calls;
      auto [it, fresh] = users.try_emplace(kSelfOwnerEmail, SeedUser{"self-1", kSelfOwnerEmail, "", 0});
      return it->second.principal_id;
    };
    return s;
  }
};

SeedContext test_seed(LogCapture& log) {
  SeedContext ctx;
  ctx.log = log.fn();
  ctx.hash_password = [](std::string_view pw) -> base::Result<std::string> {
    if (pw == "unhashable") return base::Err("out of memory");
    return "hash(" + std::string(pw) + ")";
  };
  auto counter = std::make_shared<int>(0);
  ctx.new_id = [counter] { return "id" + std::to_string(++*counter); };
  ctx.now_ms = [] { return int64_t{1234}; };
  return ctx;
}

TEST(ParseManagers, SplitsTrimsAndClassifiesEachPiece) {
  using K = ManagerEntry::Kind;
  auto got = parse_managers(" a@x.io : pw1 ,, nocolon , :pw , b@x.io: , c@x.io:p:a:ss ,");
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].kind, K::kEntry);
  EXPECT_EQ(got[0].email, "a@x.io");
  EXPECT_EQ(got[0].password, "pw1");
  EXPECT_EQ(got[1].kind, K::kSkipped);  // blank
  EXPECT_EQ(got[2].kind, K::kNoColon);
  EXPECT_EQ(got[3].kind, K::kSkipped);  // nothing before the colon
  EXPECT_EQ(got[4].kind, K::kSkipped);  // nothing after it
  EXPECT_EQ(got[5].kind, K::kEntry);
  EXPECT_EQ(got[5].password, "p:a:ss");  // everything after the first colon
  EXPECT_EQ(got[6].kind, K::kSkipped);
}

TEST(Seeding, OwnerIsSeededOnceWithItsTextUnchanged) {
  FakeStore store;
  LogCapture log;
  SeedEnv env;
  env.owner_email = " boss@x.io";
  env.owner_password = "s3cret ";
  env.owner_principal_id = "user-fixed";
  seed_owner(store.view(), env, test_seed(log));
  ASSERT_EQ(store.users.count(" boss@x.io"), 1u);  // no trimming for the owner
  EXPECT_EQ(store.users[" boss@x.io"].pw_hash, "hash(s3cret )");
  EXPECT_EQ(store.users[" boss@x.io"].principal_id, "user-fixed");
  EXPECT_EQ(store.users[" boss@x.io"].created_ms, 1234);
  EXPECT_EQ(log.count(LogLevel::kInfo, "[engine] SEEDED OWNER  boss@x.io (principal user-fixed)"), 1);

  seed_owner(store.view(), env, test_seed(log));  // restart
  EXPECT_EQ(store.users.size(), 1u);
  EXPECT_EQ(log.count(LogLevel::kInfo, "[engine] owner  boss@x.io already seeded"), 1);
}

TEST(Seeding, OwnerNeedsBothVariablesAndReportsFailures) {
  FakeStore store;
  LogCapture log;
  SeedEnv env;
  env.owner_email = "boss@x.io";  // no password: nothing, silently
  seed_owner(store.view(), env, test_seed(log));
  EXPECT_TRUE(store.users.empty());
  EXPECT_TRUE(log.lines.empty());

  env.owner_password = "unhashable";
  seed_owner(store.view(), env, test_seed(log));
  EXPECT_EQ(log.count(LogLevel::kWarning, "[engine] owner password hash failed: out of memory"), 1);

  env.owner_password = "pw";
  store.fail_register = "disk gone";
  seed_owner(store.view(), env, test_seed(log));
  EXPECT_EQ(log.count(LogLevel::kWarning, "[engine] owner seed failed: disk gone"), 1);
  EXPECT_TRUE(store.users.empty());
}

TEST(Seeding, ManagersPiecesAreIndependent) {
  FakeStore store;
  store.users["dup@x.io"] = SeedUser{"old", "dup@x.io", "h", 0};
  LogCapture log;
  SeedEnv env;
  env.managers = "m1@x.io:pw1, ,nocolon,dup@x.io:pw,m2@x.io:unhashable,m3@x.io:a:b";
  seed_managers(store.view(), env, test_seed(log));
  EXPECT_EQ(store.users.count("m1@x.io"), 1u);
  EXPECT_EQ(store.users.count("m2@x.io"), 0u);
  EXPECT_EQ(store.users["m3@x.io"].pw_hash, "hash(a:b)");
  EXPECT_EQ(store.users["dup@x.io"].principal_id, "old");
  EXPECT_EQ(log.count(LogLevel::kWarning, "[engine] VUMO_MANAGERS entry not email:password — skipped"), 1);
  EXPECT_EQ(log.count(LogLevel::kInfo, "[engine] manager dup@x.io already seeded"), 1);
  EXPECT_EQ(log.count(LogLevel::kWarning, "[engine] manager password hash failed: out of memory"), 1);
  EXPECT_EQ(log.count(LogLevel::kInfo, "[engine] SEEDED MANAGER m1@x.io (principal id1)"), 1);
  EXPECT_EQ(log.count(LogLevel::kInfo, "[engine] SEEDED MANAGER m3@x.io (principal id"), 1);
  EXPECT_EQ(log.lines.size(), 5u);  // the blank piece says nothing
}

TEST(Seeding, SelfOwnerOnlyOnAnEmptyBoxOrWhenItExists) {
  LogCapture log;
  {
    FakeStore fresh;
    EXPECT_EQ(settle_self_owner(fresh.view(), log.fn()), "self-1");
    EXPECT_EQ(log.count(LogLevel::kInfo, "[engine] SELF-OWNER self-owner@localhost (principal self-1)"), 1);
    EXPECT_EQ(settle_self_owner(fresh.view(), log.fn()), "self-1");  // exists now, beside no one else
  }
  {
    FakeStore seeded;
    seeded.users["boss@x.io"] = SeedUser{"u", "boss@x.io", "h", 0};
    EXPECT_EQ(settle_self_owner(seeded.view(), log.fn()), std::nullopt);
    EXPECT_EQ(seeded.ensure_calls, 0);
    EXPECT_EQ(log.count(LogLevel::kInfo, "[engine] seeded box — no self-owner (anonymous stays unbound)"), 1);
  }
  {
    FakeStore broken;  // failed lookups steer the decision, silently
    broken.fail_lookups = true;
    EXPECT_EQ(settle_self_owner(broken.view(), log.fn()), std::nullopt);
    EXPECT_EQ(broken.ensure_calls, 0);
  }
}

TEST(Seeding, EnvironmentFlagReadings) {
  EXPECT_TRUE(prune_now_requested(std::string(" 1 ")));
  EXPECT_FALSE(prune_now_requested(std::string("true")));
  EXPECT_FALSE(prune_now_requested(std::nullopt));
  EXPECT_TRUE(mailbox_mirror_enabled(std::nullopt));
  EXPECT_TRUE(mailbox_mirror_enabled(std::string(" 0")));
  EXPECT_FALSE(mailbox_mirror_enabled(std::string("FaLsE")));
  EXPECT_FALSE(mailbox_mirror_enabled(std::string("0")));
  EXPECT_TRUE(is_already_registered("email x already registered"));
  EXPECT_FALSE(is_already_registered("Already Registered"));
}

TEST(Seeding, SeedStoreCountsMailboxAndStartsRetention) {
  FakeStore fake;
  StartupStore store = fake.view();
  store.count_unacked_mailbox = []() -> base::Result<uint64_t> { return uint64_t{0}; };
  std::optional<std::pair<uint64_t, bool>> retention;
  store.start_stream_retention = [&](uint64_t days, bool now) { retention = {days, now}; };
  LogCapture log;
  SeedEnv env;
  env.prune_now = "1";
  auto self = seed_store(store, env, test_seed(log));
  EXPECT_EQ(self, "self-1");
  EXPECT_EQ(log.count(LogLevel::kInfo, "[engine] mailbox-mirror 0 pending on boot"), 1);
  ASSERT_TRUE(retention.has_value());
  EXPECT_TRUE(retention->second);

  env.mailbox_local = "false";
  log.lines.clear();
  seed_store(store, env, test_seed(log));
  EXPECT_EQ(log.count(LogLevel::kInfo, "mailbox-mirror"), 0);
}

// The sequence before the first frame, with the data directory in a temporary
// folder and the store replaced.
class PrepareEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vumo-start-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (const char* v :
         {"JAXO_DATA_DIR", kSecretKeyEnv, kNetcodeKeyEnv, "VUMO_OWNER_EMAIL", "VUMO_OWNER_PASSWORD", "VUMO_MANAGERS"}) {
      env_.unset(v);
    }
    env_.set("VUMO_DATA_DIR", root_.string());
    deps_.log = log_.fn();
    deps_.keys.log = log_.fn();
    deps_.seed = test_seed(log_);
    deps_.open_store = [this](const std::string& dir, Key32& key) -> base::Result<StartupStore> {
      opened_with_ = key;
      opened_dir_ = dir;
      StartupStore s = fake_.view();
      s.insert_resource = [this](ecs::World&) { inserted_ = true; };
      return s;
    };
  }
  void TearDown() override { fs::remove_all(root_); }

  vumo::testing::ScopedEnv env_;
  fs::path root_;
  LogCapture log_;
  FakeStore fake_;
  StartupDeps deps_;
  std::optional<Key32> opened_with_;
  std::string opened_dir_;
  bool inserted_ = false;
};

TEST_F(PrepareEngineTest, OpensTheStoreWithTheSavedVaultKeyAndAnnouncesTheServer) {
  ecs::App app;
  ASSERT_TRUE(prepare_engine(app, deps_).ok());
  ASSERT_TRUE(opened_with_.has_value());
  EXPECT_EQ(fs::path(opened_dir_), root_);
  EXPECT_TRUE(app.world().has_resource<DataWriteRx>());
  EXPECT_TRUE(app.world().has_resource<DataWriteTx>());
  ASSERT_TRUE(app.world().has_resource<NetcodeKeyRes>());
  // A fresh engine makes a netcode key of its own and keeps it.
  const Key32 netcode = app.world().get_resource<NetcodeKeyRes>()->key;
  EXPECT_NE(netcode, kDefaultLegacyNetcodeKey);
  auto saved = core::load_config(core::DataDir{root_});
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->netcode_key, net::format_hex_key(netcode));
  EXPECT_EQ(log_.count(LogLevel::kInfo, "[engine] netcode key fingerprint: " + key_fingerprint(netcode) + "…"), 1);
  EXPECT_EQ(log_.count(LogLevel::kInfo, "[engine] starting headless authoritative server"), 1);
  EXPECT_EQ(log_.count(LogLevel::kInfo, "[engine] generated vault secret key"), 1);
  EXPECT_EQ(fake_.ensure_calls, 1);  // empty user table: the self-owner is made
  EXPECT_TRUE(inserted_);
  ASSERT_TRUE(app.world().has_resource<SelfOwner>());
  EXPECT_EQ(app.world().get_resource<SelfOwner>()->principal_id, "self-1");
  EXPECT_EQ(log_.lines.back().second, "[engine] starting headless authoritative server");
}

TEST_F(PrepareEngineTest, UnreadableConfigRunsWithoutTheStore) {
  std::ofstream(root_ / "config.toml") << "[[[ broken";
  ecs::App app;
  ASSERT_TRUE(prepare_engine(app, deps_).ok());
  EXPECT_FALSE(opened_with_.has_value());
  EXPECT_FALSE(app.world().has_resource<SelfOwner>());
  EXPECT_EQ(log_.count(LogLevel::kError, "[engine] database unavailable"), 1);
  EXPECT_TRUE(app.world().has_resource<NetcodeKeyRes>());
  EXPECT_EQ(log_.count(LogLevel::kInfo, "[engine] starting headless authoritative server"), 1);
}

TEST_F(PrepareEngineTest, StoreThatFailsToOpenLeavesTheLoopRunning) {
  deps_.open_store = [](const std::string&, Key32&) -> base::Result<StartupStore> { return base::Err("locked"); };
  ecs::App app;
  ASSERT_TRUE(prepare_engine(app, deps_).ok());
  EXPECT_EQ(log_.count(LogLevel::kError, "[engine] database unavailable"), 1);
  EXPECT_EQ(log_.count(LogLevel::kInfo, "[engine] starting headless authoritative server"), 1);
  EXPECT_FALSE(app.world().has_resource<SelfOwner>());
}

// Seeding against the real store; the stored hash is checked with libsodium's
// Argon2id, not the library that made it.
TEST(SeedingWithStore, OwnerAndManagersSeedOnceAndTheirHashesVerify) {
  ASSERT_GE(sodium_init(), 0);
  char tmpl[] = "/tmp/vumo-seed-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  Key32 key{};
  randombytes_buf(key.data(), key.size());
  LogCapture log;
  SeedEnv env;
  env.owner_email = "boss@x.io";
  env.owner_password = "pw one";
  env.managers = "m@x.io: pw:two ";
  env.mailbox_local = "0";
  for (int start = 0; start < 2; ++start) {
    Key32 copy = key;
    auto store = default_startup_deps(log.fn()).open_store(root.string(), copy);
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_EQ(seed_store(*store, env, default_seed_context(log.fn())), std::nullopt);  // owner present: no self-owner
  }
  EXPECT_EQ(log.count(LogLevel::kInfo, "[engine] SEEDED OWNER boss@x.io (principal "), 1);
  EXPECT_EQ(log.count(LogLevel::kInfo, "[engine] owner boss@x.io already seeded"), 1);
  EXPECT_EQ(log.count(LogLevel::kInfo, "[engine] SEEDED MANAGER m@x.io (principal "), 1);
  EXPECT_EQ(log.count(LogLevel::kInfo, "[engine] manager m@x.io already seeded"), 1);
  EXPECT_EQ(log.count(LogLevel::kInfo, "[engine] seeded box — no self-owner (anonymous stays unbound)"), 2);

  std::array<uint8_t, 32> copy = key;
  auto handle = open_store(root, copy, log.fn());
  ASSERT_TRUE(handle.ok()) << handle.error();
  for (auto [email, password] : {std::pair{"boss@x.io", "pw one"}, std::pair{"m@x.io", "pw:two"}}) {
    auto user = find_user_by_email(*handle, email);
    ASSERT_TRUE(user.ok() && user->has_value()) << email;
    EXPECT_EQ(crypto_pwhash_str_verify((*user)->pw_hash.c_str(), password, std::strlen(password)), 0) << email;
    EXPECT_EQ((*user)->principal_id.size(), 26u);  // a ULID
  }
  auto count = count_users(*handle);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 2u);
  *handle = StoreHandle();
  fs::remove_all(root);
}

TEST(EngineApp, PluginsInOrderAndTheEntrySystemsRunInTheFirstFrame) {
  LogCapture log;
  ecs::App app;
  auto systems = std::make_shared<SystemTable>();  // the entry's own; the board's would touch a data directory
  provide_runtime_entry_systems(*systems);
  build_engine_app(app, systems, log.fn());
  for (const auto& name : required_plugin_names()) EXPECT_TRUE(app.has_plugin(name)) << name;
  EXPECT_TRUE(app.has_plugin("LogPlugin"));
  // Start-up also opens the API: on a free port, with a key of its own, in a
  // data directory of its own.
  vumo::testing::TempDir data;
  vumo::testing::ScopedEnv env;
  env.set("VUMO_DATA_DIR", data.path().string());
  env.unset("JAXO_DATA_DIR");
  env.set("VUMO_API_KEY", "unit-test-admin-key");
  env.set("VUMO_WEBHOOK_BIND", "127.0.0.1:0");
  env.set("VUMO_ENGINE_BIND", "127.0.0.1:0");
  env.set("JAXO_COMMS_BIND", "127.0.0.1:0");
  app.update();
  EXPECT_TRUE(app.world().has_resource<InboundChannel>());
  EXPECT_TRUE(app.world().has_resource<RuntimeEventRx>());
  ASSERT_TRUE(app.world().has_resource<EngineReady>());  // start-up makes the flag it shares with /healthz
  EXPECT_EQ(app.world().get_resource<EngineReady>()->flag->stage(), vumo::runtime::api::EngineStage::kReady);
  app.update();
  EXPECT_EQ(log.count(LogLevel::kInfo, "[engine] runtime channels installed (inbound prompts + event sink)"), 1);
  EXPECT_EQ(log.count(LogLevel::kInfo, "[engine] first Update tick complete — /healthz now answers 200 ok"), 1);
}

TEST(EngineApp, FailingSystemsAreLoggedAsWarningsAndTheWorldRunsOn) {
  LogCapture log;
  ecs::App app;
  app.set_error_handler(make_engine_error_handler(log.fn()));
  int runs = 0;
  app.add_system(ecs::Update, "needs_store", [&runs](ecs::World& w) -> base::Result<void> {
    ++runs;
    auto r = w.resource<SelfOwner>();
    if (!r) return std::move(r).take_error();
    return base::Ok();
  });
  app.update();
  app.update();
  EXPECT_EQ(runs, 2);
  EXPECT_GE(log.count(LogLevel::kWarning, "Encountered an error in system `needs_store`"), 1);
}

}  // namespace
}  // namespace vumo::engine::startup
