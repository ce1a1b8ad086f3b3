// Users, the self-owner, sessions, mints, epochs, the break-glass wipe and
// presence rows against a real store.

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "durable_store_fixture.hpp"
#include "vumo/engine/store/store_endpoints.hpp"
#include "vumo/engine/store/store_principals.hpp"

namespace vumo::engine::store::testing {
namespace {

using nlohmann::json;

SessionRecord session(std::string hash, uint64_t expires, std::optional<Role> role = Role::kMember) {
  return SessionRecord{std::move(hash), PrincipalKind::kUser, "p1", 1, expires, 2, role, std::string("swarm-1")};
}

TEST_F(DurableStoreTest, UsersRegisterOncePerEmail) {
  auto users = make_store_endpoints(store_).users;
  EXPECT_EQ(*count_users(store_), 0u);
  EXPECT_EQ(*users->count_users_with_password().get(), 0u);
  ASSERT_TRUE(register_user(store_, UserDbRecord{"p1", "a@x", "hash", 1}));
  EXPECT_EQ(register_user(store_, UserDbRecord{"p2", "a@x", "hash", 1}).error(), "email already registered");
  auto same_pid = register_user(store_, UserDbRecord{"p1", "b@x", "hash", 1});
  ASSERT_FALSE(same_pid);
  EXPECT_NE(same_pid.error().find("user_pid"), std::string::npos);
  ASSERT_TRUE(users->register_user(UserDbRecord{"p3", "A@x", "", 1}).get());  // case differs: another address
  EXPECT_EQ(*count_users(store_), 2u);
  EXPECT_EQ(*users->count_users_with_password().get(), 1u);
  auto found = find_user_by_email(store_, "a@x");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->principal_id, "p1");
  EXPECT_EQ(*users->find_user_by_email("nobody@x").get(), std::nullopt);
}

TEST_F(DurableStoreTest, UserRolesAreStoredAsWordsAndOldRowsHaveNone) {
  ASSERT_TRUE(register_user(store_, UserDbRecord{"p1", "member@x", "h", 1, Role::kMember}));
  ASSERT_TRUE(
      make_store_endpoints(store_).users->register_user(UserDbRecord{"p2", "owner@x", "h", 1, Role::kOwner}).get());
  ASSERT_TRUE(register_user(store_, UserDbRecord{"p3", "none@x", "h", 1, std::nullopt}));
  EXPECT_EQ(rows("SELECT role FROM _user WHERE email = $e", {{"e", "member@x"}}), json::array({{{"role", "member"}}}));
  EXPECT_EQ(rows("SELECT * FROM _user WHERE email = $e", {{"e", "none@x"}})[0].count("role"), 0u);

  // Rows written before accounts kept a role, and one with a word no role has.
  exec("CREATE _user CONTENT $c",
       {{"c", {{"principal_id", "p4"}, {"email", "old@x"}, {"pw_hash", "h"}, {"created_ms", 1}}}});
  exec("CREATE _user CONTENT $c",
       {{"c", {{"principal_id", "p5"}, {"email", "odd@x"}, {"pw_hash", "h"}, {"created_ms", 1}, {"role", "Owner"}}}});
  open();  // the schema is applied again at every open and must leave them readable

  const struct {
    const char* email;
    std::optional<Role> stored;
    Role issued;
  } cases[] = {
      {"member@x", Role::kMember, Role::kMember}, {"owner@x", Role::kOwner, Role::kOwner},
      {"none@x", std::nullopt, Role::kOwner},     {"old@x", std::nullopt, Role::kOwner},
      {"odd@x", Role::kGuest, Role::kGuest},  // words compare exactly
  };
  auto users = make_store_endpoints(store_).users;
  for (const auto& c : cases) {
    auto found = users->find_user_by_email(c.email).get();
    ASSERT_TRUE(found) << c.email << ": " << found.error();
    ASSERT_TRUE(*found) << c.email;
    EXPECT_EQ((*found)->role, c.stored) << c.email;
    EXPECT_EQ(account_role(**found), c.issued) << c.email;
  }
}

TEST_F(DurableStoreTest, SelfOwnerIsCreatedOnce) {
  auto first = ensure_self_owner(store_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->kind, PrincipalKind::kUser);
  EXPECT_EQ(first->id.size(), 26u);
  auto second = ensure_self_owner(store_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(*count_users(store_), 1u);
  EXPECT_EQ(*make_store_endpoints(store_).users->count_users_with_password().get(), 0u);
  EXPECT_EQ((*find_user_by_email(store_, kSelfOwnerEmail))->pw_hash, "");
}

TEST_F(DurableStoreTest, SessionsReplaceAndLoadLiveOnes) {
  auto users = make_store_endpoints(store_).users;
  ASSERT_TRUE(persist_session(store_, session("h1", 1000)));
  ASSERT_TRUE(users->persist_session(session("h1", 1001, Role::kOwner)).get());
  EXPECT_EQ(count("_session"), 1);
  ASSERT_TRUE(persist_session(store_, session("h2", 1000, std::nullopt)));
  auto live = load_live_sessions(store_, 1000);
  ASSERT_TRUE(live) << live.error();
  ASSERT_EQ(live->size(), 1u);
  EXPECT_EQ((*live)[0].token_hash, "h1");
  EXPECT_EQ((*live)[0].role, Role::kOwner);
  EXPECT_EQ((*live)[0].swarm, "swarm-1");
  EXPECT_TRUE(*users->session_exists("h2").get());
  EXPECT_FALSE(*users->session_exists("nope").get());
  ASSERT_TRUE(users->delete_session("h2").get());
  EXPECT_FALSE(*users->session_exists("h2").get());
}

TEST_F(DurableStoreTest, LoadedRowsMapKindsRolesAndNegatives) {
  auto raw = [&](std::string hash, std::string kind, std::optional<std::string> role, int64_t epoch) {
    json c = {{"token_hash", hash}, {"principal_kind", kind}, {"principal_id", "p"},
              {"created_ms", -3},   {"expires_ms", 5000},     {"epoch", epoch}};
    if (role) c["role"] = *role;
    exec("CREATE _session CONTENT $c", {{"c", c}});
  };
  raw("a", "user", "guest", 1);
  raw("b", "robot", "owner", 1);
  raw("c", "agent", "Owner", -5);
  raw("d", "service", std::nullopt, 1);
  auto live = load_live_sessions(store_, 0);
  ASSERT_TRUE(live) << live.error();
  ASSERT_EQ(live->size(), 3u);
  std::map<std::string, SessionRecord> by;
  for (auto& s : *live) by[s.token_hash] = s;
  EXPECT_EQ(by["a"].role, Role::kGuest);
  EXPECT_EQ(by["c"].role, Role::kGuest);  // words compare exactly
  EXPECT_EQ(by["c"].epoch, 0u);
  EXPECT_EQ(by["c"].created_ms, 0u);
  EXPECT_EQ(by["c"].kind, PrincipalKind::kAgent);
  EXPECT_EQ(by["d"].role, std::nullopt);
  EXPECT_FALSE(by["d"].swarm.has_value());
}

TEST_F(DurableStoreTest, MintsEpochsAndTheWipe) {
  MintRecord mint{"r1", PrincipalKind::kAgent, "agent-1", 1, 9000, 4, std::nullopt, std::nullopt};
  ASSERT_TRUE(persist_mint(store_, mint));
  mint.epoch = 5;
  ASSERT_TRUE(persist_mint(store_, mint));
  auto mints = load_live_mints(store_, 100);
  ASSERT_TRUE(mints) << mints.error();
  ASSERT_EQ(mints->size(), 1u);
  EXPECT_EQ((*mints)[0].epoch, 5u);

  ASSERT_TRUE(persist_principal_epoch(store_, "p1", 3));
  ASSERT_TRUE(persist_principal_epoch(store_, "p1", 4));
  ASSERT_TRUE(persist_principal_epoch(store_, "p2", 1));
  auto epochs = load_principal_epochs(store_);
  ASSERT_TRUE(epochs);
  std::map<std::string, uint64_t> e(epochs->begin(), epochs->end());
  EXPECT_EQ(e, (std::map<std::string, uint64_t>{{"p1", 4}, {"p2", 1}}));

  ASSERT_TRUE(register_user(store_, UserDbRecord{"p1", "a@x", "h", 1}));
  ASSERT_TRUE(persist_session(store_, session("h1", 9000)));
  ASSERT_TRUE(wipe_auth_tables(store_));
  EXPECT_EQ(*count_users(store_), 0u);
  EXPECT_TRUE(load_live_sessions(store_, 0)->empty());
  EXPECT_TRUE(load_principal_epochs(store_)->empty());
  // A revoked mint must not come back after a reset.
  EXPECT_TRUE(load_live_mints(store_, 0)->empty());
}

// One row per account and address with its latest time; a write drops the
// account's rows past the window (other accounts' stay), a read gives the
// rows since a time, oldest first, and the wipe takes them all.
TEST_F(DurableStoreTest, SignInAddressesKeepTheLatestTimeWithinTheWindow) {
  auto users = make_store_endpoints(store_).users;
  using Row = runtime::api::LoginAddressRecord;
  for (const Row& row : {Row{"acct-a", "10.0.0.1", 100}, Row{"acct-a", "10.0.0.2", 200}, Row{"acct-b", "10.0.0.1", 50},
                         Row{"acct-a", "10.0.0.1", 300}}) {
    ASSERT_TRUE(users->remember_login_address(row, 0).get());
  }
  auto rows = users->login_addresses(0).get();
  ASSERT_TRUE(rows) << rows.error();
  std::vector<std::tuple<std::string, std::string, int64_t>> seen;
  for (const auto& r : *rows) seen.emplace_back(r.account, r.address, r.signed_in_ms);
  EXPECT_EQ(seen,
            (decltype(seen){{"acct-b", "10.0.0.1", 50}, {"acct-a", "10.0.0.2", 200}, {"acct-a", "10.0.0.1", 300}}));
  EXPECT_EQ(users->login_addresses(150).get()->size(), 2u);

  ASSERT_TRUE(users->remember_login_address(Row{"acct-a", "10.0.0.3", 400}, 250).get());
  seen.clear();
  rows = users->login_addresses(0).get();
  ASSERT_TRUE(rows) << rows.error();
  for (const auto& r : *rows) seen.emplace_back(r.account, r.address, r.signed_in_ms);
  EXPECT_EQ(seen,
            (decltype(seen){{"acct-b", "10.0.0.1", 50}, {"acct-a", "10.0.0.1", 300}, {"acct-a", "10.0.0.3", 400}}));

  ASSERT_TRUE(wipe_auth_tables(store_));
  EXPECT_TRUE(users->login_addresses(0).get()->empty());
}

TEST_F(DurableStoreTest, PresenceRowsReplaceAndClamp) {
  EXPECT_TRUE(load_presence_rows(store_)->empty());
  ASSERT_TRUE(save_presence_row(store_, PresenceEntry{"ann", 1.5f, 2.0f, 0, 128, 255, 9}));
  ASSERT_TRUE(save_presence_row(store_, PresenceEntry{"ann", 3.0f, 4.0f, 1, 2, 3, 10}));
  exec("CREATE _user_presence CONTENT $c",
       {{"c", {{"label", "bob"}, {"x", 0.0}, {"y", 0.0}, {"cr", -5}, {"cg", 300}, {"cb", 255}, {"updated_ms", 1}}}});
  auto rows = load_presence_rows(store_);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  std::map<std::string, PresenceEntry> by;
  for (auto& r : *rows) by[r.label] = r;
  EXPECT_EQ(by["ann"].x, 3.0f);
  EXPECT_EQ(by["ann"].b, 3);
  EXPECT_EQ(by["ann"].updated_ms, 10);
  EXPECT_EQ(by["bob"].r, 0);
  EXPECT_EQ(by["bob"].g, 255);
}

TEST_F(DurableStoreTest, FailedReplaceKeepsTheOldRow) {
  ASSERT_TRUE(persist_principal_epoch(store_, "p1", 3));
  // The create now fails (the field wants a text): the delete before it must
  // not stay applied.
  exec("DEFINE FIELD OVERWRITE epoch ON _principal_epoch TYPE string");
  EXPECT_FALSE(persist_principal_epoch(store_, "p1", 4));
  exec("DEFINE FIELD OVERWRITE epoch ON _principal_epoch TYPE int");
  auto epochs = load_principal_epochs(store_);
  ASSERT_TRUE(epochs) << epochs.error();
  ASSERT_EQ(epochs->size(), 1u);
  EXPECT_EQ((*epochs)[0].second, 3u);
}

}  // namespace
}  // namespace vumo::engine::store::testing
