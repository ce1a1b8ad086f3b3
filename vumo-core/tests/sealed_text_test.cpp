// Sealed texts, and the board's secrets in snapshot.toml: sealed with the
// vault key wherever they stand (loaders and trash), opened again on
// reading, and everything else readable by a reader without the key.
#include "vumo/core/sealed_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <toml++/toml.h>

#include "board_samples.hpp"
#include "vumo/core/grid_snapshot.hpp"

namespace vumo::core {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

SecretKey key_of(uint8_t fill) {
  std::array<uint8_t, SecretKey::kSize> bytes{};
  bytes.fill(fill);
  return SecretKey(bytes);
}

TEST(SealedText, SealedTextsOpenToWhatWasSealed) {
  const SecretKey key = key_of(7);
  const std::vector<std::string> plains = {"", "s3cret", "Bearer tok\"en\\\n", "é✓ ünïcode", std::string(4096, 'x'),
                                           // a value that merely looks sealed is a value like any other
                                           "sealed:v1:AAAA"};
  for (const auto& plain : plains) {
    auto sealed = seal_text(key, plain);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    EXPECT_THAT(*sealed, StartsWith(kSealedTextPrefix));
    EXPECT_TRUE(is_sealed_text(*sealed));
    EXPECT_TRUE(plain.size() <= 3 || sealed->find(plain) == std::string::npos) << *sealed;
    // One printable word: nothing a TOML or JSON string would escape.
    for (char c : *sealed) EXPECT_TRUE(c > ' ' && c < 127 && c != '"' && c != '\\') << *sealed;
    auto opened = open_sealed_text(key, *sealed);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, plain);
    // A fresh nonce every time: equal values do not show as equal texts.
    EXPECT_NE(*seal_text(key, plain), *sealed);
  }
}

TEST(SealedText, TextsThatDoNotOpen) {
  const SecretKey key = key_of(7);
  const std::string good = *seal_text(key, "s3cret");
  const std::string body = good.substr(kSealedTextPrefix.size());
  std::string flipped = good;
  flipped[kSealedTextPrefix.size() + 20] = flipped[kSealedTextPrefix.size() + 20] == 'A' ? 'B' : 'A';
  // Raw bytes that are no UTF-8 text, sealed under the right key.
  auto raw = seal_bytes(key, std::vector<uint8_t>{0xff, 0xfe});
  base::Bytes raw_body(raw->nonce.begin(), raw->nonce.end());
  raw_body.insert(raw_body.end(), raw->ciphertext.begin(), raw->ciphertext.end());
  const std::string not_text = std::string(kSealedTextPrefix) + base::base64_encode(raw_body);
  struct Case {
    const char* what;
    std::string text;
    bool looks_sealed;
  };
  const std::vector<Case> cases = {
      {"plain value", "s3cret", false},
      {"prefix only", std::string(kSealedTextPrefix), false},
      {"other version", "sealed:v2:" + body, false},
      {"not base64", std::string(kSealedTextPrefix) + "!!!!", false},
      {"shorter than nonce and tag", std::string(kSealedTextPrefix) + base::base64_encode(std::vector<uint8_t>(27)),
       false},
      {"a byte changed", flipped, true},
      {"cut short", std::string(kSealedTextPrefix) + base::base64_encode(std::vector<uint8_t>(28)), true},
      {"no text inside", not_text, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_sealed_text(c.text), c.looks_sealed);
    EXPECT_FALSE(open_sealed_text(key, c.text).ok());
  }
  EXPECT_FALSE(open_sealed_text(key_of(8), good).ok()) << "another key";
}

// Every road of a secret value through a file, with the counts the reader
// and the writer report.
TEST(SealedText, SecretValuesThroughReadAndWrite) {
  const SecretKey key = key_of(1), other = key_of(2);
  const std::string mine = *seal_text(key, "v"), foreign = *seal_text(other, "v");
  struct Case {
    const char* what;
    const SecretKey* key;  // null: a sealing without key
    std::string stored;
    std::string read_as;
    size_t plain, unopened;
  };
  const std::vector<Case> reads = {
      {"plain, key", &key, "v", "v", 1, 0},
      {"sealed, key", &key, mine, "v", 0, 0},
      {"sealed under another key", &key, foreign, foreign, 0, 1},
      {"plain, no key", nullptr, "v", "v", 1, 0},
      {"sealed, no key", nullptr, mine, mine, 0, 1},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.what);
    SecretSealing s{c.key};
    auto r = read_secret_value(c.stored, &s);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.read_as);
    EXPECT_EQ(s.read_plain, c.plain);
    EXPECT_EQ(s.read_unopened, c.unopened);
  }
  EXPECT_EQ(*read_secret_value(mine, nullptr), mine) << "no sealing at all: as it stands";

  // Written with the key: plain values sealed; a foreign sealed value as it is,
  // for the key that sealed it.
  SecretSealing with{&key};
  auto sealed = write_secret_value("v", &with);
  EXPECT_TRUE(is_sealed_text(*sealed));
  EXPECT_EQ(*open_sealed_text(key, *sealed), "v");
  EXPECT_EQ(*write_secret_value(foreign, &with), foreign);
  // A value that opens under this key is a value that looks sealed: sealed
  // once more, so reading it back gives the value itself.
  auto twice = write_secret_value(mine, &with);
  EXPECT_NE(*twice, mine);
  SecretSealing back{&key};
  EXPECT_EQ(*read_secret_value(*twice, &back), mine);
  EXPECT_EQ(with.written_plain, 0u);

  SecretSealing without;
  EXPECT_EQ(*write_secret_value("v", &without), "v");
  EXPECT_EQ(*write_secret_value(mine, &without), mine);
  EXPECT_EQ(without.written_plain, 1u);
}

// ---- the board's snapshot ----------------------------------------------------------

const std::vector<std::string> kSecrets = {"hook-secret-41", "Bearer fetch-token-42", "fetch-value-43"};

// One webhook secret and two header values, each in a loader and again in
// the trash: six secret values.
GridSnapshot board_with_secrets() {
  GridSnapshot s;
  AgentNode a;
  a.id = "a1";
  a.name = "Scout";
  a.gx = 2;
  s.agents = {a};
  s.http_fetch_loaders = {HttpFetchSnapshot{"f1",
                                            HttpMethod::Post,
                                            "https://x.test",
                                            {{"Authorization", kSecrets[1]}, {"X-Key", kSecrets[2]}},
                                            "body",
                                            5,
                                            Direction::Up,
                                            true}};
  s.webhook_loaders = {WebhookSnapshot{"w1", "/hook", kSecrets[0], {HttpMethod::Post}, Direction::Left, true}};
  TrashedNode t;
  t.deleted_at_epoch_ms = 5;
  t.http_cfg = s.http_fetch_loaders[0];
  t.webhook_cfg = s.webhook_loaders[0];
  s.trash = {t};
  return s;
}
constexpr size_t kSecretValues = 6;

std::string written(const GridSnapshot& board, SecretSealing* sealing) {
  auto text = serialize_grid_snapshot(board, sealing);
  EXPECT_TRUE(text.ok()) << text.error();
  return text.ok() ? *text : std::string();
}

// The board read from `text` with `key` (none: a sealing without key), and
// what the read counted.
struct ReadBack {
  GridSnapshot board;
  SecretSealing counts;
};
ReadBack read_back(const std::string& text, const SecretKey* key) {
  ReadBack out{{}, SecretSealing{key}};
  auto board = parse_grid_snapshot(text, &out.counts);
  EXPECT_TRUE(board.ok()) << board.error();
  if (board.ok()) out.board = std::move(*board);
  return out;
}

// Every secret field of the board, in a fixed order.
std::vector<std::string> secret_fields(const GridSnapshot& b) {
  std::vector<std::string> out;
  auto fetch = [&](const HttpFetchSnapshot& f) {
    for (const auto& [name, value] : f.headers) out.push_back(value);
  };
  for (const auto& w : b.webhook_loaders) out.push_back(w.secret.value_or(""));
  for (const auto& f : b.http_fetch_loaders) fetch(f);
  for (const auto& t : b.trash) {
    if (t.webhook_cfg) out.push_back(t.webhook_cfg->secret.value_or(""));
    if (t.http_cfg) fetch(*t.http_cfg);
  }
  return out;
}

TEST(SnapshotSealing, SecretsAreSealedInTheTextAndOpenOnReading) {
  const SecretKey key = key_of(3);
  const GridSnapshot board = board_with_secrets();
  SecretSealing w{&key};
  const std::string text = written(board, &w);
  for (const auto& secret : kSecrets) EXPECT_THAT(text, Not(HasSubstr(secret))) << text;
  EXPECT_THAT(text, HasSubstr("secret = \"sealed:v1:"));
  EXPECT_THAT(text, HasSubstr("[\"Authorization\", \"sealed:v1:"));
  EXPECT_EQ(w.written_plain, 0u);

  const ReadBack back = read_back(text, &key);
  EXPECT_EQ(back.board, board);
  EXPECT_EQ(back.counts.read_plain + back.counts.read_unopened, 0u);

  // A reader without the key (a plain TOML parse, or the board reader with
  // none) reads every other field, and the secrets as sealed words.
  toml::table doc = toml::parse(text);
  EXPECT_EQ(doc["agents"][0]["name"].value_or(std::string()), "Scout");
  const ReadBack keyless = read_back(text, nullptr);
  for (const auto& value : secret_fields(keyless.board)) EXPECT_TRUE(is_sealed_text(value)) << value;
  GridSnapshot same = keyless.board;
  same.webhook_loaders = board.webhook_loaders;
  same.http_fetch_loaders = board.http_fetch_loaders;
  same.trash = board.trash;
  EXPECT_EQ(same, board);
}

TEST(SnapshotSealing, APlainSnapshotReadsAndIsWrittenSealed) {
  const SecretKey key = key_of(3);
  const GridSnapshot board = board_with_secrets();
  SecretSealing without;
  const std::string plain = written(board, &without);
  EXPECT_EQ(without.written_plain, kSecretValues);
  EXPECT_THAT(plain, HasSubstr(kSecrets[0]));

  const ReadBack old = read_back(plain, &key);
  EXPECT_EQ(old.board, board);
  EXPECT_EQ(old.counts.read_plain, kSecretValues);

  SecretSealing w{&key};
  const std::string sealed = written(old.board, &w);
  for (const auto& secret : kSecrets) EXPECT_THAT(sealed, Not(HasSubstr(secret)));
  const ReadBack again = read_back(sealed, &key);
  EXPECT_EQ(again.board, board);
  EXPECT_EQ(again.counts.read_plain, 0u);
}

// A snapshot sealed under another key (a key lost or swapped) loses nothing:
// its sealed values are carried through, byte for byte, for that key.
TEST(SnapshotSealing, ValuesSealedUnderAnotherKeyAreKeptForIt) {
  const SecretKey first = key_of(3), second = key_of(4);
  const GridSnapshot board = board_with_secrets();
  SecretSealing w{&first};
  const std::string text = written(board, &w);

  for (const SecretKey* reader : {&second, static_cast<const SecretKey*>(nullptr)}) {
    const ReadBack read = read_back(text, reader);
    EXPECT_EQ(read.counts.read_unopened, kSecretValues);
    SecretSealing rewrite{reader};
    const std::string again = written(read.board, &rewrite);
    EXPECT_EQ(rewrite.written_plain, 0u);
    for (const auto& value : secret_fields(read.board)) EXPECT_THAT(again, HasSubstr(value));
    EXPECT_EQ(read_back(again, &first).board, board);
  }
}

// A board large enough to be read in chunks opens its secrets the same way.
TEST(SnapshotSealing, ALargeBoardOpensItsSecrets) {
  const SecretKey key = key_of(3);
  GridSnapshot board = board_with_secrets();
  for (uint64_t seed = 1; board.agents.size() < 3000; ++seed) {
    for (auto& a : testing::sample_board(seed).agents) {
      a.id += "-" + std::to_string(board.agents.size());
      board.agents.push_back(std::move(a));
    }
  }
  SecretSealing w{&key};
  const std::string text = written(board, &w);
  ASSERT_GT(text.size(), 512u * 1024);
  const ReadBack back = read_back(text, &key);
  EXPECT_EQ(back.board, board);
  EXPECT_EQ(back.counts.read_plain + back.counts.read_unopened, 0u);
}

}  // namespace
}  // namespace vumo::core
