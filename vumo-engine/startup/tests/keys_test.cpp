#include "vumo/engine/startup/keys.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/net/net_helpers.hpp"

namespace vumo::engine::startup {
namespace {

namespace fs = std::filesystem;

const std::string kHexA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kHexB = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A fresh data directory through VUMO_DATA_DIR, every key variable cleared,
// and the log lines captured.
class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vumo-keys-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (const char* v : {"JAXO_DATA_DIR", kSecretKeyEnv, kNetcodeKeyEnv, kApiKeyEnv, kLegacyNetcodeKeyEnv}) {
      env_.unset(v);
    }
    env_.set("VUMO_DATA_DIR", root_.string());
    ctx_.log = [this](LogLevel level, std::string_view line) { lines_.push_back({level, std::string(line)}); };
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  fs::path config_file() const { return root_ / "config.toml"; }
  std::string config_text() const {
    std::ifstream in(config_file());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write_config(const std::string& text) const { std::ofstream(config_file()) << text; }
  // A parseable config.toml with the given extra lines.
  void write_valid_config(const std::string& extra) const {
    write_config("default_model = \"opus\"\ndefault_working_dir = \"/tmp\"\n" + extra);
  }
  core::VumoConfig saved_config() const {
    auto loaded = core::load_config(core::DataDir{root_});
    EXPECT_TRUE(loaded.ok()) << (loaded ? "" : loaded.error());
    return loaded ? *loaded : core::VumoConfig{};
  }
  bool logged(LogLevel level, std::string_view part) const {
    for (const auto& [l, text] : lines_) {
      if (l == level && text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  bool logged_anything_containing(std::string_view part) const {
    for (const auto& [l, text] : lines_) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  vumo::testing::ScopedEnv env_;
  fs::path root_;
  KeyContext ctx_;
  std::vector<std::pair<LogLevel, std::string>> lines_;
};

TEST(ParseHexKey32, AcceptsBothCasesAfterTrimmingAndRejectsTheRest) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {kHexA, true},
      {upper(kHexA), true},
      {" \t" + kHexA + "\n", true},
      {kHexA.substr(1), false},                   // 63
      {kHexA + "0", false},                       // 65
      {kHexA.substr(0, 63) + "g", false},         // non-hex
      {kHexA.substr(0, 62) + "\xc3\xa9", false},  // 64 bytes, one non-ASCII character
      {kHexA.substr(0, 32) + " " + kHexA.substr(33), false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_hex_key32(c.text).has_value(), c.ok) << c.text;
  }
  EXPECT_EQ(parse_hex_key32(upper(kHexA)), parse_hex_key32(kHexA));
}

TEST(KeyFingerprint, IsAHashPrefixNotPartOfTheKey) {
  auto key = *net::parse_hex_key(kHexA);
  std::string fp = key_fingerprint(key);
  EXPECT_EQ(fp.size(), 8u);
  EXPECT_EQ(kHexA.find(fp), std::string::npos);
  EXPECT_NE(fp, key_fingerprint(*net::parse_hex_key(kHexB)));
}

TEST_F(KeysTest, VaultKeyFromEnvironmentIsTrimmedAndCaseBlind) {
  for (const std::string& env : {kHexA, upper(kHexA) + "\n"}) {
    env_.set(kSecretKeyEnv, env);
    auto r = resolve_vault_secret_key(ctx_);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->key.has_value());
    EXPECT_EQ(net::format_hex_key(*r->key), kHexA);
  }
  EXPECT_TRUE(logged(LogLevel::kInfo, "[engine] vault secret key from VUMO_SECRET_KEY env"));
  EXPECT_FALSE(fs::exists(config_file()));  // the environment's key is never written
}

TEST_F(KeysTest, InvalidEnvironmentVaultKeyFallsBackToConfig) {
  write_valid_config("secret_key = \"" + kHexB + "\"\n");
  env_.set(kSecretKeyEnv, kHexA.substr(0, 63) + "z");
  auto r = resolve_vault_secret_key(ctx_);
  ASSERT_TRUE(r.ok() && r->key);
  EXPECT_EQ(net::format_hex_key(*r->key), kHexB);
  EXPECT_TRUE(logged(LogLevel::kError, "[engine] VUMO_SECRET_KEY is not a valid 64-hex key; trying config"));
}

TEST_F(KeysTest, FreshDirectoryGeneratesAndSavesTheVaultKeyOnce) {
  auto first = resolve_vault_secret_key(ctx_);
  ASSERT_TRUE(first.ok() && first->key);
  std::string saved = saved_config().secret_key;
  EXPECT_EQ(saved, net::format_hex_key(*first->key));
  EXPECT_EQ(saved.size(), 64u);
  EXPECT_EQ(fs::status(config_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::string line =
      "[engine] generated vault secret key (" + key_fingerprint(*first->key) + "…) — saved to config.toml";
  EXPECT_TRUE(logged(LogLevel::kInfo, line));
  EXPECT_FALSE(logged_anything_containing(saved.substr(0, 8)));

  lines_.clear();
  auto second = resolve_vault_secret_key(ctx_);
  ASSERT_TRUE(second.ok() && second->key);
  EXPECT_EQ(*second->key, *first->key);
  EXPECT_TRUE(lines_.empty());
}

// A config that cannot be trusted to name the vault key: no key at all (the
// store stays closed), and the file keeps its bytes.
TEST_F(KeysTest, UntrustworthyConfigGivesNoVaultKeyAndIsNeverRewritten) {
  struct Case {
    std::string name;
    std::string text;
    std::string log_part;
  };
  const std::vector<Case> cases = {
      {"63 characters",
       "default_model = \"opus\"\ndefault_working_dir = \"/tmp\"\nsecret_key = \"" + kHexA.substr(1) + "\"\n",
       "REFUSING to silently rotate"},
      {"unparseable", "secret_key = \"" + kHexA + "\"\nthis is [ not toml\n", "config.toml exists but cannot be used"},
      {"missing required field", "secret_key = \"" + kHexA + "\"\n", "config.toml exists but cannot be used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    write_config(c.text);
    auto r = resolve_vault_secret_key(ctx_);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->key.has_value());
    EXPECT_FALSE(r->refusal.empty());
    EXPECT_TRUE(logged(LogLevel::kError, c.log_part));
    EXPECT_EQ(config_text(), c.text);
  }
}

// A config.toml without secret_key beside a store: a key is made only when
// the store is known to hold no sealed secret; otherwise nothing is generated
// or saved, and the engine is told to run without the store.
TEST_F(KeysTest, NoKeyIsGeneratedOverSealedSecrets) {
  struct Case {
    std::string name;
    base::Result<bool> probe;
    std::string log_part;  // empty: a key is generated
  };
  const std::vector<Case> cases = {
      {"store holds sealed secrets", true, "but the store holds sealed secrets — REFUSING to generate a new vault key"},
      {"store cannot be checked", base::Err("lock held"),
       "could not be checked for sealed secrets (lock held) — REFUSING to generate a new vault key"},
      {"store holds none", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    const std::string text = "default_model = \"opus\"\ndefault_working_dir = \"/tmp\"\n";
    write_config(text);
    int probes = 0;
    ctx_.sealed_secrets = [&](const core::DataDir& dir) {
      ++probes;
      EXPECT_EQ(dir.root, root_);
      return c.probe;
    };
    auto r = resolve_vault_secret_key(ctx_);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(probes, 1);
    if (c.log_part.empty()) {
      ASSERT_TRUE(r->key.has_value());
      EXPECT_EQ(saved_config().secret_key, net::format_hex_key(*r->key));
      continue;
    }
    EXPECT_FALSE(r->key.has_value());
    EXPECT_FALSE(r->refusal.empty());
    EXPECT_TRUE(logged(LogLevel::kError, c.log_part));
    EXPECT_EQ(config_text(), text);
  }

  // A configured key or one from the environment never asks the store.
  write_valid_config("secret_key = \"" + kHexA + "\"\n");
  ctx_.sealed_secrets = [](const core::DataDir&) -> base::Result<bool> {
    ADD_FAILURE() << "probed";
    return true;
  };
  auto configured = resolve_vault_secret_key(ctx_);
  ASSERT_TRUE(configured.ok() && configured->key);
  EXPECT_EQ(net::format_hex_key(*configured->key), kHexA);
}

TEST_F(KeysTest, ConfigThatCannotBeReadIsLeftAloneByEveryResolver) {
  fs::remove(config_file());
  fs::create_directory(config_file());  // exists, but reading it fails
  auto vault = resolve_vault_secret_key(ctx_);
  ASSERT_TRUE(vault.ok());
  EXPECT_FALSE(vault->key.has_value());
  auto netcode1 = resolve_netcode_key(ctx_);
  auto netcode2 = resolve_netcode_key(ctx_);
  ASSERT_TRUE(netcode1.ok() && netcode2.ok());
  EXPECT_NE(*netcode1, kDefaultLegacyNetcodeKey);
  EXPECT_NE(*netcode1, *netcode2);  // used for this run only, never saved
  std::string api1 = resolve_prompt_api_key(ctx_);
  std::string api2 = resolve_prompt_api_key(ctx_);
  EXPECT_EQ(api1.size(), 32u);
  EXPECT_NE(api1, api2);  // used for this run only, never saved
  EXPECT_TRUE(fs::is_directory(config_file()));
  EXPECT_TRUE(logged(LogLevel::kError, "config.toml exists but cannot be used"));
}

TEST_F(KeysTest, UnsavedGeneratedVaultKeyIsNotUsedForTheStore) {
  ctx_.save = [](const core::DataDir&, const core::VumoConfig&) -> base::Result<void> {
    return base::Err("Failed to write config.toml: disk full");
  };
  auto r = resolve_vault_secret_key(ctx_);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->key.has_value());
  EXPECT_TRUE(
      logged(LogLevel::kError, "[engine] could not save generated secret key: Failed to write config.toml: disk full"));
  EXPECT_TRUE(logged(LogLevel::kError, "running WITHOUT the store"));
}

TEST_F(KeysTest, RandomSourceFailureStopsVaultAndNetcodeGeneration) {
  ctx_.random = [](std::span<uint8_t>) { return false; };
  auto vault = resolve_vault_secret_key(ctx_);
  ASSERT_FALSE(vault.ok());
  EXPECT_TRUE(vault.error().starts_with("[engine] OS RNG unavailable — refusing to run a vault on a predictable key"));
  EXPECT_EQ(saved_config().secret_key, "");

  // Never the built-in key in place of one that could not be made.
  for (const std::string extra : {"", "netcode_key = \"short\"\n", "public_ws_url = \"wss://box.example/ws\"\n"}) {
    SCOPED_TRACE(extra);
    write_valid_config(extra);
    auto netcode = resolve_netcode_key(ctx_);
    ASSERT_FALSE(netcode.ok());
    EXPECT_TRUE(netcode.error().starts_with("[engine] OS RNG unavailable — refusing to run"));
  }
  EXPECT_EQ(resolve_prompt_api_key(ctx_), "");  // API disabled, nothing made from other sources
}

TEST_F(KeysTest, NetcodeKeyResolutionTable) {
  auto legacy = kDefaultLegacyNetcodeKey;
  auto a = *net::parse_hex_key(kHexA);
  auto b = *net::parse_hex_key(kHexB);
  const std::string kPublic = "public_ws_url = \"wss://box.example/ws\"\n";
  const std::string kLegacyField = std::string(kLegacyNetcodeKeyField) + " = ";
  enum class Want { kKey, kGeneratedAndSaved, kRandomUnsaved };
  struct Case {
    std::string name;
    std::optional<std::string> env;
    std::optional<std::string> legacy_env;
    std::string config_extra;
    Want want;
    Key32 key{};
  };
  const std::vector<Case> cases = {
      {"env", kHexA, std::nullopt, "", Want::kKey, a},
      {"env upper case", upper(kHexA), std::nullopt, "", Want::kKey, a},
      {"env with newline is not trimmed", kHexA + "\n", std::nullopt, "netcode_key = \"" + kHexB + "\"\n", Want::kKey,
       b},
      {"config", std::nullopt, std::nullopt, "netcode_key = \"" + upper(kHexB) + "\"\n", Want::kKey, b},
      {"config beats the legacy setting", std::nullopt, "builtin", "netcode_key = \"" + kHexB + "\"\n", Want::kKey, b},
      {"fresh local engine", std::nullopt, std::nullopt, "", Want::kGeneratedAndSaved},
      {"fresh public engine", std::nullopt, std::nullopt, kPublic, Want::kGeneratedAndSaved},
      {"invalid config", std::nullopt, std::nullopt, "netcode_key = \"" + kHexB.substr(2) + "\"\n",
       Want::kRandomUnsaved},
      {"invalid config, legacy asked", std::nullopt, "builtin", "netcode_key = \"" + kHexB.substr(2) + "\"\n",
       Want::kKey, legacy},
      {"legacy env builtin", std::nullopt, "builtin", "", Want::kKey, legacy},
      {"legacy env key", std::nullopt, kHexA, "", Want::kKey, a},
      {"legacy config builtin", std::nullopt, std::nullopt, kLegacyField + "\"builtin\"\n", Want::kKey, legacy},
      {"legacy config key", std::nullopt, std::nullopt, kLegacyField + "\"" + upper(kHexB) + "\"\n", Want::kKey, b},
      {"invalid legacy env falls to config", std::nullopt, "yes", kLegacyField + "\"" + kHexB + "\"\n", Want::kKey, b},
      {"invalid legacy setting asks for nothing", std::nullopt, std::nullopt, kLegacyField + "\"legacy\"\n",
       Want::kGeneratedAndSaved},
      {"Builtin is not the word", std::nullopt, "Builtin", "", Want::kGeneratedAndSaved},
      {"public engine ignores the legacy setting", std::nullopt, "builtin", kPublic, Want::kGeneratedAndSaved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    if (c.env) {
      env_.set(kNetcodeKeyEnv, *c.env);
    } else {
      env_.unset(kNetcodeKeyEnv);
    }
    if (c.legacy_env) {
      env_.set(kLegacyNetcodeKeyEnv, *c.legacy_env);
    } else {
      env_.unset(kLegacyNetcodeKeyEnv);
    }
    write_valid_config(c.config_extra);
    std::string before = config_text();
    auto r = resolve_netcode_key(ctx_);
    ASSERT_TRUE(r.ok());
    switch (c.want) {
      case Want::kKey:
        EXPECT_EQ(*r, c.key);
        EXPECT_EQ(config_text(), before);
        break;
      case Want::kGeneratedAndSaved: {
        EXPECT_NE(*r, legacy);
        EXPECT_EQ(saved_config().netcode_key, net::format_hex_key(*r));
        EXPECT_TRUE(logged(LogLevel::kInfo, "[engine] generated netcode key (" + key_fingerprint(*r) + "…)"));
        auto again = resolve_netcode_key(ctx_);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(*again, *r);  // the next start reads it back
        break;
      }
      case Want::kRandomUnsaved: {
        EXPECT_NE(*r, legacy);
        EXPECT_EQ(config_text(), before);
        auto again = resolve_netcode_key(ctx_);
        ASSERT_TRUE(again.ok());
        EXPECT_NE(*again, *r);
        break;
      }
    }
    EXPECT_FALSE(logged_anything_containing(net::format_hex_key(*r).substr(0, 16)));
  }
}

TEST_F(KeysTest, PublicEngineGeneratesItsOwnNetcodeKey) {
  write_valid_config("public_ws_url = \"wss://box.example/ws\"\n");
  auto r = resolve_netcode_key(ctx_);
  ASSERT_TRUE(r.ok());
  EXPECT_NE(*r, kDefaultLegacyNetcodeKey);
  EXPECT_EQ(saved_config().netcode_key, net::format_hex_key(*r));
  EXPECT_TRUE(logged(LogLevel::kInfo, "[engine] generated netcode key (" + key_fingerprint(*r) + "…)"));
  auto again = resolve_netcode_key(ctx_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *r);
}

TEST_F(KeysTest, GeneratedNetcodeKeyKeepsTheOtherFieldsAndIsOwnerOnly) {
  write_valid_config("api_key = \"k1\"\nsecret_key = \"" + kHexA + "\"\n" + kLegacyNetcodeKeyField + " = \"x\"\n");
  auto r = resolve_netcode_key(ctx_);
  ASSERT_TRUE(r.ok());
  auto saved = saved_config();
  EXPECT_EQ(saved.netcode_key, net::format_hex_key(*r));
  EXPECT_EQ(saved.api_key, "k1");
  EXPECT_EQ(saved.secret_key, kHexA);
  EXPECT_EQ(saved.legacy_netcode_key, "x");
  struct stat st {};
  ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(logged(LogLevel::kError, "config.toml legacy_netcode_key is neither a 64-hex key nor \"builtin\""));
}

TEST_F(KeysTest, NetcodeKeyThatCannotBeSavedServesThisStartOnly) {
  ctx_.save = [](const core::DataDir&, const core::VumoConfig&) -> base::Result<void> {
    return base::Err("Failed to write config.toml: disk full");
  };
  auto first = resolve_netcode_key(ctx_);
  auto second = resolve_netcode_key(ctx_);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, kDefaultLegacyNetcodeKey);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(logged(LogLevel::kError,
                     "[engine] could not save generated netcode key: Failed to write config.toml: disk full"));
}

TEST_F(KeysTest, LegacyNetcodeKeyIsASettingThatSurvivesKeySaves) {
  EXPECT_EQ(requested_legacy_netcode_key(ctx_), std::nullopt);
  write_valid_config(std::string(kLegacyNetcodeKeyField) + " = \"" + upper(kHexB) + "\"\n");
  EXPECT_EQ(requested_legacy_netcode_key(ctx_), *net::parse_hex_key(kHexB));
  env_.set(kLegacyNetcodeKeyEnv, kHexA);
  EXPECT_EQ(requested_legacy_netcode_key(ctx_), *net::parse_hex_key(kHexA));
  env_.set(kLegacyNetcodeKeyEnv, "not a key");
  EXPECT_EQ(requested_legacy_netcode_key(ctx_), *net::parse_hex_key(kHexB));
  EXPECT_TRUE(logged(LogLevel::kError, "VUMO_LEGACY_NETCODE_KEY is neither a 64-hex key nor \"builtin\""));
  env_.unset(kLegacyNetcodeKeyEnv);

  // Generating the vault key rewrites config.toml; the setting stays.
  auto vault = resolve_vault_secret_key(ctx_);
  ASSERT_TRUE(vault.ok() && vault->key);
  EXPECT_EQ(requested_legacy_netcode_key(ctx_), *net::parse_hex_key(kHexB));
  EXPECT_EQ(saved_config().secret_key, net::format_hex_key(*vault->key));
}

TEST_F(KeysTest, PromptApiKeySources) {
  env_.set(kApiKeyEnv, " ");
  EXPECT_EQ(resolve_prompt_api_key(ctx_), " ");
  env_.unset(kApiKeyEnv);

  std::string generated = resolve_prompt_api_key(ctx_);
  EXPECT_EQ(generated.size(), 32u);
  EXPECT_EQ(generated.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(saved_config().api_key, generated);
  EXPECT_TRUE(
      logged(LogLevel::kInfo, "[engine] generated prompt API key (api:" + text_key_fingerprint(generated) + "…)"));
  EXPECT_FALSE(logged_anything_containing("api:" + generated.substr(0, 8)));
  EXPECT_EQ(resolve_prompt_api_key(ctx_), generated);
}

TEST_F(KeysTest, UnresolvableDataDirectoryFallbacks) {
  fs::path blocker = root_ / "file";
  std::ofstream(blocker) << "x";
  env_.set("VUMO_DATA_DIR", (blocker / "sub").string());  // below a plain file
  auto vault = resolve_vault_secret_key(ctx_);
  ASSERT_TRUE(vault.ok() && vault->key);  // ephemeral; the store cannot open anyway
  EXPECT_TRUE(logged(LogLevel::kError, "generating ephemeral (secrets will NOT survive restart)"));
  auto netcode = resolve_netcode_key(ctx_);
  ASSERT_TRUE(netcode.ok());
  EXPECT_NE(*netcode, kDefaultLegacyNetcodeKey);
  EXPECT_TRUE(logged(LogLevel::kError, "using a random key for this start"));
  env_.set(kLegacyNetcodeKeyEnv, kLegacyNetcodeKeyBuiltin);
  auto asked = resolve_netcode_key(ctx_);
  ASSERT_TRUE(asked.ok());
  EXPECT_EQ(*asked, kDefaultLegacyNetcodeKey);
  EXPECT_EQ(resolve_prompt_api_key(ctx_), "");
}

}  // namespace
}  // namespace vumo::engine::startup
