// Byte forms: stored values round-trip, and key parts sort like their values.

#include <gtest/gtest.h>

#include <algorithm>

#include "codec.hpp"
#include "lexer.hpp"

namespace vumo::db {
namespace {

using namespace std::string_literals;

TEST(Codec, ValuesRoundTrip) {
  Object nested;
  nested["a"] = Value(Array{Value(1), Value("x"), Value(NullValue{}), Value(RecordId{"t", int64_t{-5}})});
  nested["b"] = Value(2.5);
  nested["c"] = Value(std::string("with\0zero", 9));
  const std::vector<Value> values = {Value(),
                                     Value(NullValue{}),
                                     Value(true),
                                     Value(false),
                                     Value(INT64_MIN),
                                     Value(INT64_MAX),
                                     Value(-0.25),
                                     Value(""),
                                     Value(RecordId{"t", "k:⟨x⟩"}),
                                     Value(Array{}),
                                     Value(std::move(nested))};
  for (const auto& v : values) {
    auto back = codec::deserialize(codec::serialize(v));
    ASSERT_TRUE(back) << display(v);
    EXPECT_EQ(*back, v) << display(v);
    EXPECT_EQ(back->kind(), v.kind());
  }
}

TEST(Codec, CorruptBytesAreAnErrorNotACrash) {
  const std::string good = codec::serialize(Value(Array{Value("abc"), Value(7)}));
  for (size_t cut = 0; cut < good.size(); ++cut) EXPECT_FALSE(codec::deserialize(good.substr(0, cut))) << cut;
  EXPECT_FALSE(codec::deserialize(good + "x"));
  EXPECT_FALSE(codec::deserialize("a\xff\xff\xff\xff\xff\xff\xff\xff\x7f"));
}

TEST(Codec, KeyTextsSortLikeTextsAndNeverPrefixEachOther) {
  std::vector<std::string> texts = {"", "a", "a\0"s, "a\0b"s, "ab", "b", "\xff", "a\x01"};
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const auto& t : texts) {
    std::string k;
    codec::key_text(k, t);
    keyed.emplace_back(k, t);
  }
  std::sort(keyed.begin(), keyed.end());
  std::sort(texts.begin(), texts.end());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(keyed[i].second, texts[i]);
  for (const auto& [k1, t1] : keyed) {
    for (const auto& [k2, t2] : keyed) {
      if (t1 != t2) {
        EXPECT_FALSE(k2.starts_with(k1)) << "'" << t1 << "' is a key prefix of '" << t2 << "'";
      }
    }
    std::string_view in = k1;
    std::string back;
    ASSERT_TRUE(codec::read_key_text(in, back));
    EXPECT_EQ(back, t1);
    EXPECT_TRUE(in.empty());
  }
}

TEST(Codec, RecordKeysSortIntegersNumerically) {
  std::vector<RecordKey> keys = {int64_t{-3}, int64_t{10}, int64_t{2}, std::string("a"), INT64_MIN, INT64_MAX};
  std::vector<std::pair<std::string, RecordKey>> keyed;
  for (const auto& k : keys) {
    std::string out;
    codec::key_record_key(out, k);
    keyed.emplace_back(out, k);
  }
  std::sort(keyed.begin(), keyed.end());
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keyed[i].second, keys[i]);
}

TEST(Codec, EqualNumbersShareAnIndexKey) {
  auto k = [](const Value& v) {
    std::string out;
    codec::key_value(out, v);
    return out;
  };
  EXPECT_EQ(k(Value(1)), k(Value(1.0)));
  EXPECT_NE(k(Value(1)), k(Value(1.5)));
  EXPECT_NE(k(Value("1")), k(Value(1)));
  EXPECT_NE(k(Value()), k(Value(NullValue{})));
}

// An index value reads back from the front of a key, stopping where it ends
// (a record key follows it in an entry), in the form its key gives it.
TEST(Codec, IndexValuesReadBackFromTheirKeys) {
  Object o;
  o["k"] = Value(Array{Value("x"), Value(NullValue{})});
  const std::vector<std::pair<Value, Value>> cases = {
      {Value(), Value()},
      {Value(NullValue{}), Value(NullValue{})},
      {Value(false), Value(false)},
      {Value(true), Value(true)},
      {Value(INT64_MIN), Value(INT64_MIN)},
      {Value(INT64_MAX), Value(INT64_MAX)},
      {Value(-7), Value(-7)},
      {Value(3.0), Value(3)},  // shares the integer's key
      {Value(-0.25), Value(-0.25)},
      {Value(""), Value("")},
      {Value("a\0b"s), Value("a\0b"s)},
      {Value(RecordId{"t\0"s, int64_t{-5}}), Value(RecordId{"t\0"s, int64_t{-5}})},
      {Value(RecordId{"t", "k"}), Value(RecordId{"t", "k"})},
      {Value(Array{Value(1), Value("x")}), Value(Array{Value(1), Value("x")})},
      {Value(o), Value(o)},
  };
  for (const auto& [v, back] : cases) {
    std::string key;
    codec::key_value(key, v);
    const size_t value_size = key.size();
    codec::key_record_key(key, int64_t{9});
    std::string_view in = key;
    Value got;
    ASSERT_TRUE(codec::read_key_value(in, got)) << display(v);
    EXPECT_EQ(got, back) << display(v);
    EXPECT_EQ(got.kind(), back.kind()) << display(v);
    EXPECT_EQ(in.size(), key.size() - value_size) << display(v);
    for (size_t cut = 0; cut < value_size; ++cut) {
      std::string_view head(key.data(), cut);
      Value ignored;
      EXPECT_FALSE(codec::read_key_value(head, ignored)) << display(v) << " cut at " << cut;
    }
  }
  std::string_view unknown = "\x0a";
  Value ignored;
  EXPECT_FALSE(codec::read_key_value(unknown, ignored));
}

TEST(Lexer, RecordIdsAndFunctionPaths) {
  auto toks = tokenize("a:⟨x y⟩->e->b:`q`, t:12, t:abc, record::id(in), {k: 1}");
  ASSERT_TRUE(toks);
  const auto& t = *toks;
  EXPECT_EQ(t[0].kind, Tok::kRecord);
  EXPECT_EQ(std::get<std::string>(t[0].record_key), "x y");
  EXPECT_EQ(t[1].text, "->");
  EXPECT_EQ(t[4].kind, Tok::kRecord);
  EXPECT_EQ(t[6].kind, Tok::kRecord);
  EXPECT_EQ(std::get<int64_t>(t[6].record_key), 12);
  EXPECT_EQ(std::get<std::string>(t[8].record_key), "abc");
  EXPECT_EQ(t[10].kind, Tok::kIdent);  // record
  EXPECT_EQ(t[11].text, "::");
  EXPECT_EQ(t[18].kind, Tok::kIdent);  // k, followed by ": 1"
  EXPECT_FALSE(tokenize("'open"));
  EXPECT_FALSE(tokenize("a:⟨unterminated"));
  EXPECT_FALSE(tokenize("/* never closed"));
}

}  // namespace
}  // namespace vumo::db
