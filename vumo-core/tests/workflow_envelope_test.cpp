#include "vumo/core/workflow_envelope.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "vumo/base/encoding.hpp"

namespace vumo::core {
namespace {

Envelope sample() {
  Envelope e;
  e.item_id = "it1";
  e.kind = Kind::Action;
  e.lineage = Lineage{"wf", TickId{"loop", 7}, 2, "node"};
  e.ikey = digest_ikey("wf", e.lineage.tick_id, 2);
  e.payload = nlohmann::json{{"b", 1}, {"a", nullptr}};
  e.enqueued_at_ms = 123;
  return e;
}

TEST(DigestIkey, MatchesTheLengthPrefixedLayout) {
  // w / t / seq 1 / step 2: 46 bytes hashed.
  std::string bytes;
  auto le = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  le(1, 8);
  bytes += "w";
  le(1, 8);
  bytes += "t";
  le(8, 8);
  le(1, 8);
  le(4, 8);
  le(2, 4);
  ASSERT_EQ(bytes.size(), 46u);
  EXPECT_EQ(digest_ikey("w", TickId{"t", 1}, 2), base::sha256(std::string_view(bytes)));
  // Independently known digest of those 46 bytes (computed with Python's hashlib).
  EXPECT_EQ(base::to_hex(digest_ikey("w", TickId{"t", 1}, 2)),
            "8b89130ca4dade94906f8e67ec56b23de1916f1eba0236cfc991949f88285d30");

  std::string empty;
  for (int i = 0; i < 8; ++i) empty.push_back('\0');
  empty += std::string("\x01\0\0\0\0\0\0\0t", 9);
  empty += std::string("\x08\0\0\0\0\0\0\0", 8) + std::string("\x01\0\0\0\0\0\0\0", 8) +
           std::string("\x04\0\0\0\0\0\0\0", 8) + std::string("\x02\0\0\0", 4);
  EXPECT_EQ(digest_ikey("", TickId{"t", 1}, 2), base::sha256(std::string_view(empty)));

  Lineage a{"wf", TickId{"x", 3}, 4, "n1"};
  Lineage b = a;
  b.source_node_id = "n2";
  EXPECT_EQ(digest_ikey(a.workflow_id, a.tick_id, a.step_seq), digest_ikey(b.workflow_id, b.tick_id, b.step_seq));
}

TEST(WorkflowEnvelope, TextFormKeepsDeclarationOrder) {
  Envelope e = sample();
  e.ikey = IKey{};
  e.ikey[0] = 255;
  const std::string text = write_json_text(e);
  EXPECT_EQ(
      text.substr(0, 120),
      std::string(
          R"({"item_id":"it1","kind":"Action","lineage":{"workflow_id":"wf","tick_id":{"trigger_id":"loop","seq":7},)"
          R"("step_seq":2,"source_node_id":"node"},"ikey":[255,0)")
          .substr(0, 120));
  EXPECT_NE(text.find(R"("enqueued_at_ms":123,"parent_ids":[]})"), std::string::npos) << text;
  auto back = read_envelope_text(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, e);
}

TEST(WorkflowEnvelope, ScalarForms) {
  EvalStamp s{EvalDisposition::Reject, 0.1f};
  EXPECT_EQ(write_json_text(s), R"({"disposition":"Reject","scalar":0.1})");
  EXPECT_EQ(to_json_value(s).dump(), R"({"disposition":"Reject","scalar":0.10000000149011612})");
  EXPECT_EQ(read_eval_stamp(to_json_value(s))->scalar, 0.1f);
  EXPECT_EQ(read_eval_stamp(nlohmann::json::parse(write_json_text(s)))->scalar, 0.1f);

  EvalStamp nan{EvalDisposition::Approve, std::nanf("")};
  EXPECT_EQ(write_json_text(nan), R"({"disposition":"Approve","scalar":null})");
  EXPECT_EQ(to_json_value(nan).dump(), R"({"disposition":"Approve","scalar":null})");
  EXPECT_FALSE(read_eval_stamp(nlohmann::json::parse(write_json_text(nan)))->scalar.has_value());
  EXPECT_EQ(write_json_text(EvalStamp{EvalDisposition::Approve, std::nullopt}), R"({"disposition":"Approve"})");

  Envelope e = sample();
  e.eval = s;
  auto v = to_json_value(e);
  EXPECT_DOUBLE_EQ(v["eval"]["scalar"].get<double>(), static_cast<double>(0.1f));
  EXPECT_EQ(*read_envelope(v), e);
}

TEST(WorkflowEnvelope, ReadingRules) {
  nlohmann::json base = to_json_value(sample());
  base.erase("parent_ids");
  auto r = read_envelope(base);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->parent_ids.empty());
  base["eval"] = nullptr;
  base["unknown"] = 5;
  EXPECT_FALSE(read_envelope(base)->eval.has_value());

  auto with = [&](const char* key, nlohmann::json v) {
    nlohmann::json j = base;
    j[key] = std::move(v);
    return read_envelope(j);
  };
  std::vector<int> k31(31, 1), k33(33, 1), k256(32, 1);
  k256[5] = 256;
  std::vector<int> kneg(32, 1);
  kneg[0] = -1;
  EXPECT_FALSE(with("ikey", k31).ok());
  EXPECT_FALSE(with("ikey", k33).ok());
  EXPECT_FALSE(with("ikey", k256).ok());
  EXPECT_FALSE(with("ikey", kneg).ok());
  EXPECT_FALSE(with("ikey", "00ff").ok());
  EXPECT_FALSE(with("kind", "event").ok());
  EXPECT_FALSE(with("kind", "Note").ok());
  EXPECT_TRUE(with("payload", nullptr).ok());
  nlohmann::json no_payload = base;
  no_payload.erase("payload");
  EXPECT_FALSE(read_envelope(no_payload).ok());

  PutResult put{PutStatus::Duplicate, 9, IKey{}};
  EXPECT_EQ(*read_put_result(nlohmann::json::parse(write_json_text(put))), put);
  auto bad = nlohmann::json::parse(write_json_text(put));
  bad["status"] = "Skipped";
  EXPECT_FALSE(read_put_result(bad).ok());
}

}  // namespace
}  // namespace vumo::core
