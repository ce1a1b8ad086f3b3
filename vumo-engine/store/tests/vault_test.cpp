// Sealed secrets: both roads, corrupt rows, re-keying, an independent
// decryption of a stored row, and no plaintext anywhere in the store's files.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "durable_store_fixture.hpp"
#include "vumo/engine/store/store_endpoints.hpp"
#include "vumo/engine/store/vault.hpp"

namespace vumo::engine::store::testing {
namespace {

using nlohmann::json;

base::Bytes bytes(std::string_view s) { return base::Bytes(s.begin(), s.end()); }

class VaultTest : public DurableStoreTest {
 protected:
  void put(const std::string& vault, const std::string& name, std::string_view value) {
    auto r = make_store_endpoints(store_).secrets->put_secret(vault, name, bytes(value), "ann").get();
    ASSERT_TRUE(r) << r.error();
  }
  // The stored row of a key, found under the key's canonical form.
  json row(const std::string& key) {
    return rows("SELECT * FROM type::record('_secret', $k)", {{"k", canonical_secret_key(key)}})[0];
  }
  void set_field(const std::string& key, const std::string& field, const std::string& value) {
    exec("UPDATE type::record('_secret', $k) SET " + field + " = $v", {{"k", canonical_secret_key(key)}, {"v", value}});
  }
};

TEST_F(VaultTest, WriteReadListOnBothRoads) {
  auto secrets = make_store_endpoints(store_).secrets;
  put("ops", "token", "s3cret");
  const json first = row("ops/token");
  put("ops", "token", "s3cret");
  const json second = row("ops/token");
  EXPECT_NE(first["nonce"], second["nonce"]);
  EXPECT_NE(first["ciphertext"], second["ciphertext"]);
  EXPECT_EQ(second["vault"], "OPS");
  EXPECT_EQ(base::base64_decode(second["nonce"].get<std::string>())->size(), 12u);
  EXPECT_EQ(**secrets->get_secret("ops/token").get(), bytes("s3cret"));
  EXPECT_EQ(**read_secret(store_, "ops/token"), bytes("s3cret"));

  put("ops", "empty", "");
  EXPECT_EQ(base::base64_decode(row("ops/empty")["ciphertext"].get<std::string>())->size(), 16u);
  EXPECT_EQ(**read_secret(store_, "ops/empty"), base::Bytes{});

  EXPECT_EQ(*read_secret(store_, "ops/never"), std::nullopt);
  EXPECT_EQ(*secrets->get_secret("ops/never").get(), std::nullopt);

  auto listed = secrets->list_secrets("ops").get();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].key, "OPS/EMPTY");
  EXPECT_EQ((*listed)[1].updated_by, "ann");
  EXPECT_TRUE(secrets->list_secrets("nobody").get()->empty());

  auto all = read_vault_secrets(store_, "ops");
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].first, "TOKEN");
  EXPECT_EQ((*all)[1].second, bytes("s3cret"));
}

// The record key a secret is kept under, whatever spelling of its vault and
// name a caller sends.
TEST(SecretKeys, EverySpellingGivesTheCanonicalRecordKey) {
  const struct {
    std::string_view vault, name, key;
  } pairs[] = {
      {"vault_9", "gh_token", "VAULT_9/GH_TOKEN"},
      {"my vault", "gh-token 2", "MY_VAULT/GH_TOKEN_2"},
      {"VAULT_9", "GH_TOKEN", "VAULT_9/GH_TOKEN"},
      {"9lives", "a__b", "_9LIVES/A_B"},
      {"", "", "_/_"},
      {" Prod Keys\t", "smtp.host", "PROD_KEYS/SMTP_HOST"},
      {"clé", "ünï_x", "CL_/_N_X"},
  };
  for (const auto& c : pairs) {
    EXPECT_EQ(canonical_secret_key(c.vault, c.name), c.key) << c.vault << "/" << c.name;
    EXPECT_EQ(canonical_secret_key(std::string(c.vault) + "/" + std::string(c.name)), c.key);
  }
  // A whole record key splits at its first "/": the rest is the name.
  EXPECT_EQ(canonical_secret_key("creds/two/x"), "CREDS/TWO_X");
  EXPECT_EQ(canonical_secret_key("no slash"), "NO_SLASH");
}

// A secret an older engine stored under the name as it was typed stays
// readable by every spelling, and the next write of it replaces that record.
TEST_F(VaultTest, AnOlderSpellingIsFoundAndThenReplaced) {
  put("vault_9", "gh_token", "first");
  json legacy = row("VAULT_9/GH_TOKEN");
  legacy.erase("id");
  exec(
      "CREATE type::record('_secret', 'VAULT_9/gh_token') CONTENT $c;"
      "DELETE type::record('_secret', 'VAULT_9/GH_TOKEN');",
      {{"c", legacy}});
  put("vault_9", "other", "kept");
  ASSERT_EQ(count("_secret"), 2);

  auto secrets = make_store_endpoints(store_).secrets;
  for (const char* key : {"VAULT_9/GH_TOKEN", "vault_9/gh_token", "Vault 9/Gh-Token", "VAULT_9/gh_token"}) {
    EXPECT_EQ(**read_secret(store_, key), bytes("first")) << key;
    EXPECT_EQ(**secrets->get_secret(key).get(), bytes("first")) << key;
  }
  EXPECT_EQ(*read_secret(store_, "VAULT_9/GH_TOKENS"), std::nullopt);
  auto listed = secrets->list_secrets("vault 9").get();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].key, "VAULT_9/OTHER");
  EXPECT_EQ((*listed)[1].key, "VAULT_9/gh_token");

  put("Vault-9", "GH-TOKEN", "second");
  EXPECT_EQ(count("_secret"), 2);
  EXPECT_EQ(rows("SELECT * FROM type::record('_secret', 'VAULT_9/gh_token')").size(), 0u);
  for (const char* key : {"VAULT_9/GH_TOKEN", "vault_9/gh_token"}) {
    EXPECT_EQ(**read_secret(store_, key), bytes("second")) << key;
  }
  EXPECT_EQ(**read_secret(store_, "vault_9/other"), bytes("kept"));
  auto all = read_vault_secrets(store_, "vault_9");
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].first, "GH_TOKEN");
  EXPECT_EQ((*all)[1].first, "OTHER");
}

// A vault read hands back before its job is gone from `vumo-store` only if the
// job owns nothing of the store: the handle dropped right after the read must
// be the last one, so the store closes here and not on an unjoined thread.
TEST_F(VaultTest, TheLastHandleDroppedAfterAReadClosesTheStoreHere) {
  put("ops", "token", "s3cret");
  for (int i = 0; i < 10; ++i) {
    open();
    std::weak_ptr<StoreShared> watch = store_.shared_ptr();
    ASSERT_TRUE(read_secret(store_, "ops/token"));
    ASSERT_TRUE(read_vault_secrets(store_, "ops"));
    store_ = StoreHandle();
    ASSERT_TRUE(watch.expired()) << "round " << i;
  }
}

// The look into the store that decides whether a new vault key may be made.
TEST_F(VaultTest, SealedSecretsAreFoundBeforeTheStoreOpens) {
  const auto nowhere = data_dir_ / "nowhere";
  auto none = store_holds_sealed_secrets(nowhere);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_FALSE(std::filesystem::exists(nowhere / "store"));  // looking made nothing

  EXPECT_FALSE(store_holds_sealed_secrets(data_dir_)) << "the open store cannot be looked into";
  store_ = StoreHandle();
  auto empty = store_holds_sealed_secrets(data_dir_);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(*empty);

  open();
  put("ops", "token", "s3cret");
  store_ = StoreHandle();
  auto sealed = store_holds_sealed_secrets(data_dir_);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_TRUE(*sealed);
  open();  // the look left the store as it was
  EXPECT_EQ(**read_secret(store_, "ops/token"), bytes("s3cret"));
}

TEST_F(VaultTest, CorruptRowsFailWithTheirMessages) {
  put("v", "k", "value");
  const std::string good_ct = row("v/k")["ciphertext"];
  const std::string good_nonce = row("v/k")["nonce"];
  std::string flipped = good_ct;
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
  const struct {
    std::string field, value, endpoint, blocking;
  } cases[] = {
      {"nonce", base::base64_encode(base::Bytes(11, 1)), "corrupt secret nonce length",
       "corrupt secret nonce length for V/K"},
      {"nonce", base::base64_encode(base::Bytes(13, 1)), "corrupt secret nonce length",
       "corrupt secret nonce length for V/K"},
      {"ciphertext", base::base64_encode(base::Bytes(15, 1)), "secret decryption failed (wrong key or tampered store)",
       "secret decryption failed for V/K (wrong key or tampered store)"},
      {"ciphertext", flipped, "secret decryption failed (wrong key or tampered store)",
       "secret decryption failed for V/K (wrong key or tampered store)"},
      {"ciphertext", good_ct.substr(0, good_ct.size() - 1),
       "corrupt secret ciphertext: ", "corrupt secret ciphertext for V/K: "},
      {"nonce", "@@@@", "corrupt secret nonce: ", "corrupt secret nonce for V/K: "},
  };
  auto secrets = make_store_endpoints(store_).secrets;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + "=" + c.value);
    set_field("v/k", "ciphertext", good_ct);
    set_field("v/k", "nonce", good_nonce);
    set_field("v/k", c.field, c.value);
    auto e = secrets->get_secret("v/k").get();
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().starts_with(c.endpoint)) << e.error();
    auto b = read_secret(store_, "v/k");
    ASSERT_FALSE(b);
    EXPECT_TRUE(b.error().starts_with(c.blocking)) << b.error();
    auto all = read_vault_secrets(store_, "v");
    ASSERT_FALSE(all);
    EXPECT_TRUE(all.error().starts_with(c.blocking)) << all.error();
  }
}

TEST_F(VaultTest, RekeyMovesEverySecretOrNone) {
  EXPECT_EQ(*rekey_vault_secrets(store_, "ops", "ops"), 0u);
  put("ops", "a", "1");
  put("ops", "b", "2");
  put("ops", "c", "3");
  const json before = row("ops/b");
  auto moved = rekey_vault_secrets(store_, "ops", "prod");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, 3u);
  for (const auto& [name, value] : {std::pair{"a", "1"}, std::pair{"b", "2"}, std::pair{"c", "3"}}) {
    EXPECT_EQ(**read_secret(store_, std::string("prod/") + name), bytes(value));
    EXPECT_EQ(*read_secret(store_, std::string("ops/") + name), std::nullopt);
  }
  const json after = row("prod/b");
  EXPECT_EQ(after["ciphertext"], before["ciphertext"]);  // not re-encrypted
  EXPECT_EQ(after["updated_at"], before["updated_at"]);
  EXPECT_EQ(after["vault"], "PROD");
  EXPECT_EQ(*rekey_vault_secrets(store_, "prod", "Prod"), 0u);  // one vault, two spellings
  EXPECT_EQ(count("_secret"), 3);
  // A move that fails leaves every secret where it was.
  exec("DEFINE FIELD OVERWRITE vault ON _secret TYPE int");
  EXPECT_FALSE(rekey_vault_secrets(store_, "prod", "qa"));
  exec("DEFINE FIELD OVERWRITE vault ON _secret TYPE string");
  for (const char* name : {"a", "b", "c"}) {
    auto v = read_secret(store_, std::string("prod/") + name);
    ASSERT_TRUE(v && *v) << name;
  }
  EXPECT_EQ(count("_secret"), 3);
}

TEST_F(VaultTest, AnotherKeyListsButCannotRead) {
  put("v", "k", "value");
  store_ = StoreHandle();
  std::array<uint8_t, 32> other{};
  other.fill(7);
  auto h = open_store(data_dir_, other, logs_.fn());
  ASSERT_TRUE(h);
  EXPECT_EQ(make_store_endpoints(*h).secrets->list_secrets("v").get()->size(), 1u);
  EXPECT_FALSE(read_secret(*h, "v/k"));
}

TEST_F(VaultTest, IndependentDecryptionAndNoPlaintextInFiles) {
  const std::string plaintext = "plaintext-marker-7f3a9c-never-stored";
  put("ops", "api", plaintext);
  const json r = row("ops/api");
  for (const auto& line : logs_.snapshot()) EXPECT_EQ(line.find(plaintext), std::string::npos) << line;

  // Every byte the store wrote, plaintext never among them.
  store_ = StoreHandle();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data_dir_)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find(plaintext), std::string::npos) << entry.path();
  }

  if (std::system("python3 -c 'import cryptography.hazmat.primitives.ciphers.aead' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 with the cryptography module is not available";
  }
  const auto key = test_vault_key();
  const auto script = data_dir_ / "open.py";
  std::ofstream(script)
      << "import base64, sys\n"
         "from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305\n"
         "key = bytes.fromhex(sys.argv[1])\n"
         "pt = ChaCha20Poly1305(key).decrypt(base64.b64decode(sys.argv[2]), base64.b64decode(sys.argv[3]), None)\n"
         "sys.stdout.write(pt.decode())\n";
  const std::string cmd = fmt::format("python3 {} {} {} {}", script.string(), base::to_hex(key),
                                      r["nonce"].get<std::string>(), r["ciphertext"].get<std::string>());
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(out, plaintext);
}

}  // namespace
}  // namespace vumo::engine::store::testing
