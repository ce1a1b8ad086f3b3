#include "vumo/runtime/principals/redact.hpp"

#include <gtest/gtest.h>

#include "vumo/base/encoding.hpp"

namespace vumo::runtime::principals {
namespace {

using nlohmann::json;

struct Redacted {
  json value;
  RedactionStats stats;
};
Redacted redact(json v) {
  Redacted r{std::move(v), {}};
  redact_json_value(r.value, r.stats);
  return r;
}

json marker(const std::string& sha256, uint64_t bytes) { return {{"sha256", sha256}, {"bytes", bytes}}; }

TEST(Redaction, ReplacesBlobsByDigestAndSize) {
  const std::string hello_sha = base::sha256_hex("hello");
  struct Case {
    const char* name;
    json in;
    json want;
    uint64_t bytes;
  };
  const Case cases[] = {
      {"padded base64 of hello",
       {{"type", "base64"}, {"data", "aGVsbG8="}, {"media_type", "text/plain"}},
       {{"type", "base64"},
        {"data", kRedactedData},
        {"media_type", "text/plain"},
        {"jaxo_redaction", marker(hello_sha, 5)}},
       5},
      {"padding left off: digest of the text",
       {{"type", "base64"}, {"data", "aGVsbG8"}},
       {{"type", "base64"},
        {"data", kRedactedData},
        {"jaxo_redaction", marker("raw:" + base::sha256_hex("aGVsbG8"), 7)}},
       7},
      {"empty data",
       {{"type", "base64"}, {"data", ""}},
       {{"type", "base64"}, {"data", kRedactedData}, {"jaxo_redaction", marker(base::sha256_hex(""), 0)}},
       0},
      {"media_type alone makes a blob",
       {{"type", "text"}, {"media_type", "image/png"}, {"data", "x"}},
       {{"type", "text"},
        {"media_type", "image/png"},
        {"data", kRedactedData},
        {"jaxo_redaction", marker("raw:" + base::sha256_hex("x"), 1)}},
       1},
      {"non-zero trailing bits are not base64",
       {{"type", "base64"}, {"data", "aGVsbG9="}},
       {{"type", "base64"},
        {"data", kRedactedData},
        {"jaxo_redaction", marker("raw:" + base::sha256_hex("aGVsbG9="), 8)}},
       8},
      {"an object already marked is left as it is",
       {{"media_type", "a/b"}, {"data", "aGVsbG8="}, {"jaxo_redaction", nullptr}},
       {{"media_type", "a/b"}, {"data", "aGVsbG8="}, {"jaxo_redaction", nullptr}},  // already marked: untouched
       0},
  };
  for (const auto& c : cases) {
    auto r = redact(c.in);
    EXPECT_EQ(r.value, c.want) << c.name << ": " << r.value.dump();
    EXPECT_EQ(r.stats.blobs, c.want.contains("jaxo_redaction") && !c.in.contains("jaxo_redaction") ? 1u : 0u) << c.name;
    EXPECT_EQ(r.stats.bytes, c.bytes) << c.name;
  }
}

TEST(Redaction, LeavesNonBlobsAlone) {
  const json cases[] = {
      {{"type", "text"}, {"data", "x"}},
      {{"type", "Base64"}, {"data", "aGVsbG8="}},
      {{"type", "base64 "}, {"data", "aGVsbG8="}},
      {{"type", "base64"}, {"data", 12}},
      {{"type", "base64"}},
      {{"media_type", "image/png"}, {"data", nullptr}},
      "aGVsbG8=",
      42,
      nullptr,
      json::array(),
  };
  for (const auto& in : cases) {
    auto r = redact(in);
    EXPECT_EQ(r.value, in) << in.dump();
    EXPECT_EQ(r.stats.blobs, 0u) << in.dump();
  }
}

TEST(Redaction, WalksArraysAndObjectsButNotInsideBlobs) {
  json blob = {{"type", "base64"}, {"data", "aGVsbG8="}};
  json in = {
      {"content", json::array({blob, {{"nested", json::array({json::array({blob})})}}, "text"})},
      // "data" holding an object makes no blob, but the object is walked.
      {"wrapper", {{"type", "base64"}, {"data", blob}}},
      // A blob's other members are not reached.
      {"outer", {{"media_type", "x/y"}, {"data", "zz"}, {"inner", blob}}},
  };
  auto r = redact(in);
  EXPECT_EQ(r.stats.blobs, 4u);
  EXPECT_EQ(r.stats.bytes, 5u * 3 + 2);
  EXPECT_EQ(r.value["content"][0]["data"], kRedactedData);
  EXPECT_EQ(r.value["content"][1]["nested"][0][0]["data"], kRedactedData);
  EXPECT_EQ(r.value["content"][2], "text");
  EXPECT_EQ(r.value["wrapper"]["data"]["data"], kRedactedData);
  EXPECT_FALSE(r.value["wrapper"].contains("jaxo_redaction"));
  EXPECT_EQ(r.value["outer"]["data"], kRedactedData);
  EXPECT_EQ(r.value["outer"]["inner"], blob);

  // A second pass changes nothing and counts nothing.
  auto again = redact(r.value);
  EXPECT_EQ(again.value, r.value);
  EXPECT_EQ(again.stats.blobs, 0u);
  EXPECT_EQ(again.stats.bytes, 0u);
}

TEST(Redaction, DeepNestingDoesNotExhaustTheStack) {
  constexpr size_t kDepth = 300'000;
  std::string text(kDepth, '[');
  text += R"({"type":"base64","data":"aGVsbG8="})";
  text.append(kDepth, ']');
  json v = json::parse(text);
  RedactionStats stats;
  redact_json_value(v, stats);
  EXPECT_EQ(stats.blobs, 1u);
  EXPECT_EQ(stats.bytes, 5u);
}

}  // namespace
}  // namespace vumo::runtime::principals
