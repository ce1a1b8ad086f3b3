// The dataset and vault workers against stub engines: what they ask for,
// how they read the answers and the one reply each sends.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/stub_http_server.hpp"
#include "vumo/gui/connection/engine_data.hpp"

namespace vumo::gui::connection {
namespace {

using nlohmann::json;
using testing::StubHttpServer;
using testing::StubReply;

template <class T>
struct Inbox {
  base::Sender<T> tx;
  base::Receiver<T> rx;
  Inbox() {
    auto [s, r] = base::make_channel<T>();
    tx = std::move(s);
    rx = std::move(r);
  }
  // Exactly one reply.
  T one() {
    auto got = rx.try_recv();
    EXPECT_TRUE(got.has_value());
    EXPECT_FALSE(rx.try_recv().has_value());
    return got ? std::move(*got) : T{};
  }
};

struct Stub {
  StubHttpServer server;
  Stub() { server.start(); }
  EngineAuth target() const { return OperatorApiTarget{server.url(), "k9"}; }
};

TEST(GuiEngineData, ListingAnswersAreReadLeniently) {
  Stub stub;
  struct Case {
    std::string body;
    std::vector<DataEntry> entries;
  } cases[] = {
      {R"({"key":"a"})", {}},  // an object, not an array
      {"not json", {}},
      {R"([{"key":"t/a","size":3},{"key":"t/b","size":-1},{"key":"t/c","size":2.5},{"key":"t/d"},{"size":4},{"key":5},"x"])",
       {{"t/a", 3}, {"t/b", std::nullopt}, {"t/c", std::nullopt}, {"t/d", std::nullopt}}},
  };
  for (const auto& c : cases) {
    stub.server.on("GET", "/api/v1/data", StubReply{200, c.body});
    Inbox<DataBrowseReply> inbox;
    run_data_list_worker(inbox.tx, stub.target(), "t");
    auto reply = inbox.one();
    ASSERT_TRUE(std::holds_alternative<data_reply::Listing>(reply)) << c.body;
    EXPECT_EQ(std::get<data_reply::Listing>(reply).prefix, "t");
    EXPECT_EQ(std::get<data_reply::Listing>(reply).entries, c.entries) << c.body;
  }
  // The prefix goes with its slash, encoded; an empty one asks for "/".
  Inbox<DataBrowseReply> inbox;
  run_data_list_worker(inbox.tx, stub.target(), "");
  run_data_list_worker(inbox.tx, stub.target(), "a&b=c");
  const auto seen = stub.server.seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2].query, "prefix=%2F");
  EXPECT_EQ(seen.back().query, "prefix=a%26b%3Dc%2F");
  EXPECT_EQ(seen.back().headers.at("Authorization"), "Bearer k9");
}

TEST(GuiEngineData, FailuresAreOneErrorReply) {
  Stub stub;
  stub.server.on("GET", "/api/v1/data", StubReply{503, "{}"});
  stub.server.on("GET", "/api/v1/data/missing", StubReply{404, R"({"error":"no"})"});
  stub.server.on("GET", "/api/v1/data/big", StubReply{200, std::string((size_t{1} << 20) + 1, 'x')});
  struct Case {
    bool list;
    EngineAuth target;
    std::string arg;
    std::string text;
  } cases[] = {
      {true, std::string("no engine connected"), "t", "no engine connected"},
      {false, std::string("no engine connected"), "k", "no engine connected"},
      {true, stub.target(), "t", "engine returned 503"},
      {false, stub.target(), "missing", "engine returned 404"},
      {false, stub.target(), "big", "record too large: answer larger than 1048576 bytes"},
      {false, OperatorApiTarget{"http://127.0.0.1:1", "k"}, "k", "unreachable: "},
  };
  for (const auto& c : cases) {
    Inbox<DataBrowseReply> inbox;
    if (c.list)
      run_data_list_worker(inbox.tx, c.target, c.arg);
    else
      run_data_read_worker(inbox.tx, c.target, c.arg);
    auto reply = inbox.one();
    ASSERT_TRUE(std::holds_alternative<data_reply::Error>(reply)) << c.arg;
    EXPECT_TRUE(std::get<data_reply::Error>(reply).text.starts_with(c.text)) << std::get<data_reply::Error>(reply).text;
  }
}

TEST(GuiEngineData, KeysTravelAsOneEncodedSegment) {
  Stub stub;
  stub.server.on("GET", "/api/v1/data/a%2F%2E%2E%2Fb", StubReply{200, "body of a/../b"});
  stub.server.on("GET", "/api/v1/data/a%3Fb", StubReply{200, "body of a?b"});
  for (const auto& [key, body] : {std::pair{"a/../b", "body of a/../b"}, std::pair{"a?b", "body of a?b"}}) {
    Inbox<DataBrowseReply> inbox;
    run_data_read_worker(inbox.tx, stub.target(), key);
    auto reply = inbox.one();
    ASSERT_TRUE(std::holds_alternative<data_reply::Document>(reply)) << key;
    EXPECT_EQ(std::get<data_reply::Document>(reply).key, key);
    EXPECT_EQ(std::get<data_reply::Document>(reply).text, body);
  }
  EXPECT_EQ(stub.server.seen().size(), 2u);
  EXPECT_EQ(encode_path_segment("Az09-_~./ é"), "Az09-_~%2E%2F%20%C3%A9");
}

TEST(GuiEngineData, PreviewsStopAt64KiB) {
  EXPECT_EQ(preview_text("short"), "short");
  const std::string exact(kPreviewTextCap, 'a');
  EXPECT_EQ(preview_text(exact), exact);
  // A cut never splits a character.
  std::string long_text(kPreviewTextCap - 1, 'a');
  long_text += "éééé";
  const std::string shown = preview_text(long_text);
  EXPECT_EQ(shown, std::string(kPreviewTextCap - 1, 'a') + "\n… truncated");
}

TEST(GuiEngineData, SecretListing) {
  Stub stub;
  const std::string base = stub.server.url();
  stub.server.on("GET", "/api/v1/secret/ops",
                 StubReply{200, R"({"secrets":[{"name":"A","updated_by":"op","updated_at":5},{"updated_at":1.5},
                                   {"name":"B","updated_at":18446744073709551615}],"vault":"ops"})"});
  stub.server.on("GET", "/api/v1/secret/denied", StubReply{403, "word\n"});
  stub.server.on("GET", "/api/v1/secret/odd", StubReply{200, R"({"secrets":{}})"});
  stub.server.on("GET", "/api/v1/secret/broken", StubReply{200, "{"});
  Inbox<VaultReply> inbox;
  run_secret_list_worker(inbox.tx, base, "k", "ops");
  auto listed = inbox.one();
  ASSERT_TRUE(std::holds_alternative<vault_reply::SecretsListed>(listed));
  EXPECT_EQ(std::get<vault_reply::SecretsListed>(listed).vault, "ops");
  EXPECT_EQ(std::get<vault_reply::SecretsListed>(listed).entries,
            (std::vector<SecretEntry>{{"A", "op", 5}, {"?", "", 0}, {"B", "", 0}}));

  run_secret_list_worker(inbox.tx, base, "k", "denied");
  auto denied = inbox.one();
  ASSERT_TRUE(std::holds_alternative<vault_reply::Failed>(denied));
  EXPECT_EQ(std::get<vault_reply::Failed>(denied).text, "403 word");

  run_secret_list_worker(inbox.tx, base, "k", "odd");
  EXPECT_TRUE(std::get<vault_reply::SecretsListed>(inbox.one()).entries.empty());
  run_secret_list_worker(inbox.tx, base, "k", "broken");
  EXPECT_FALSE(std::get<vault_reply::Failed>(inbox.one()).text.empty());
}

TEST(GuiEngineData, ImportGoesOnPastAFailureAndNeverShowsAValue) {
  Stub stub;
  const std::string base = stub.server.url();
  stub.server.on("PUT", "/api/v1/secret/ops/one", StubReply{200, R"({"name":"one"})"});
  stub.server.on("PUT", "/api/v1/secret/ops/two%2Fx", StubReply{500, " engine broke \n"});
  stub.server.on("PUT", "/api/v1/secret/ops/three", StubReply{200, R"({"name":"three"})"});
  Inbox<VaultReply> inbox;
  run_secret_import_worker(inbox.tx, base, "k", "ops",
                           {{"one", "v-one"}, {"two/x", "s3cr3t-two"}, {"three", "v-three"}});
  VaultReply reply = inbox.one();
  const auto done = std::get<vault_reply::ImportDone>(reply);
  EXPECT_EQ(done.vault, "ops");
  EXPECT_EQ(done.imported, 2u);
  EXPECT_EQ(done.failures, std::vector<std::string>{"two/x: 500 engine broke"});
  for (const auto& line : done.failures) EXPECT_EQ(line.find("s3cr3t"), std::string::npos);
  const auto seen = stub.server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body, "v-one");  // the value is the body, as sent

  // One upload: the failure names the secret's error, never its value.
  run_secret_upload_worker(inbox.tx, base, "k", "ops", "two/x", "s3cr3t");
  auto failed = inbox.one();
  EXPECT_EQ(std::get<vault_reply::Failed>(failed).text, "500 engine broke");
  run_secret_upload_worker(inbox.tx, base, "k", "ops", "one", "v");
  auto uploaded = inbox.one();
  EXPECT_EQ(std::get<vault_reply::Uploaded>(uploaded).name, "one");
  EXPECT_EQ(std::get<vault_reply::Uploaded>(uploaded).vault, "ops");
}

}  // namespace
}  // namespace vumo::gui::connection
