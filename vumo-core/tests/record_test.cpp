#include "vumo/core/record.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace rt {

namespace fields = vumo::fields;

enum class Dir { Up, Down, Left, Right };
constexpr std::array<std::string_view, 4> enum_names(vumo::core::RecordTag<Dir>) {
  return {"Up", "Down", "Left", "Right"};
}

struct Inner {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Inner&) const = default;
};
VUMO_FIELDS_OF(Inner, r, v("x", r.x, fields::required()); v("y", r.y, fields::defaulted());)

struct Pet {
  std::string name;
  std::optional<std::string> owner;
  uint32_t legs = 4;
  std::vector<std::string> tags;
  double weight = 0;
  Dir facing = Dir::Up;
  std::map<std::string, std::string> labels;
  std::vector<Inner> spots;
  std::optional<Inner> home;
  uint64_t big = 0;
  bool operator==(const Pet&) const = default;
};
VUMO_FIELDS_OF(Pet, r, v("name", r.name, fields::required().alias("title")); v("owner", r.owner, fields::optional());
               v("legs", r.legs, fields::defaulted([] { return uint32_t{4}; })); v("tags", r.tags, fields::defaulted());
               v("weight", r.weight, fields::defaulted()); v("facing", r.facing, fields::defaulted());
               v("labels", r.labels, fields::defaulted()); v("spots", r.spots, fields::defaulted());
               v("home", r.home, fields::optional());
               v("big", r.big, fields::defaulted().skip_when([](const uint64_t& n) { return n == 0; }));)

}  // namespace rt

namespace vumo::core {
namespace {

using rt::Dir;
using rt::Inner;
using rt::Pet;

Pet full_pet() {
  Pet p;
  p.name = "Rex \"the\" dog\n\\";
  p.owner = "ann";
  p.legs = 3;
  p.tags = {"a", ""};
  p.weight = 1.0;
  p.facing = Dir::Left;
  p.labels = {{"k 1", "v"}};
  p.spots = {Inner{1, 2}, Inner{-3, 0}};
  p.home = Inner{7, 8};
  return p;
}

TEST(RecordToml, RoundTripKeepsDeclarationOrderAndValues) {
  Pet p = full_pet();
  auto text = write_toml_record(p);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "name = \"Rex \\\"the\\\" dog\\n\\\\\"\n"
            "owner = \"ann\"\n"
            "legs = 3\n"
            "tags = [\"a\", \"\"]\n"
            "weight = 1.0\n"
            "facing = \"Left\"\n"
            "\n[labels]\n\"k 1\" = \"v\"\n"
            "\n[[spots]]\nx = 1\ny = 2\n"
            "\n[[spots]]\nx = -3\ny = 0\n"
            "\n[home]\nx = 7\ny = 8\n");
  auto back = parse_toml_record<Pet>(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);
}

TEST(RecordToml, MissingFieldsTakeDefaultsAndUnknownKeysAreSkipped) {
  auto r = parse_toml_record<Pet>("zzz = { a = [1, 2] }\nname = \"x\"\nlater = 3\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "x");
  EXPECT_FALSE(r->owner.has_value());
  EXPECT_EQ(r->legs, 4u);
  EXPECT_FALSE(r->home.has_value());
}

TEST(RecordToml, ReadErrors) {
  struct Case {
    const char* text;
    const char* want;  // substring of the error
  };
  const Case cases[] = {
      {"legs = 2\n", "missing field `name`"},
      {"name = \"a\"\ntitle = \"b\"\n", "duplicate field `name`"},
      {"name = 5\n", "invalid type: integer, expected a string for key `name` at line 1"},
      {"name = \"a\"\nlegs = -1\n", "invalid value: integer `-1`, expected u32"},
      {"name = \"a\"\nfacing = \"up\"\n", "unknown variant `up`"},
      {"name = \"a\"\nfacing = { Up = 1 }\n", "expected unit variant"},
      {"name = \"a\"\n[[spots]]\ny = 1\n", "missing field `x` for key `spots[0]`"},
      {"name = \"a\"\nspots = [[1], [\"no\"]]\n", "for key `spots[1][0]` at line 2"},
      {"name = = \n", "line 1"},
  };
  for (const Case& c : cases) {
    auto r = parse_toml_record<Pet>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.want), std::string::npos) << c.text << " -> " << r.error();
  }
}

TEST(RecordToml, ArrayFormReadsFieldsInOrder) {
  auto doc = parse_toml_document("a = [\"n\", \"o\", 2]\nb = []\nc = [1]\nd = [1, 2, 3, 4]\n");
  ASSERT_TRUE(doc);
  ReadContext cx;
  auto pet = read_toml_record<Pet>(*doc->get("a"), cx);
  ASSERT_TRUE(pet) << pet.error();
  EXPECT_EQ(pet->name, "n");
  EXPECT_EQ(pet->owner, "o");
  EXPECT_EQ(pet->legs, 2u);
  EXPECT_EQ(pet->facing, Dir::Up);
  EXPECT_FALSE(read_toml_record<Pet>(*doc->get("b"), cx));
  auto inner = read_toml_record<Inner>(*doc->get("c"), cx);
  ASSERT_TRUE(inner);
  EXPECT_EQ(*inner, (Inner{1, 0}));
  auto extra = read_toml_record<Inner>(*doc->get("d"), cx);
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, (Inner{1, 2}));
}

TEST(RecordToml, NumbersAtTheEdges) {
  Pet p;
  p.name = "n";
  p.big = uint64_t{1} << 63;
  EXPECT_FALSE(write_toml_record(p));
  p.big = (uint64_t{1} << 63) - 1;
  auto text = write_toml_record(p);
  ASSERT_TRUE(text);
  auto back = parse_toml_record<Pet>(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->big, p.big);

  for (double d : {0.1, 1.0, -2.5, 1e300, 5e-324, 123456789.0, 1e21}) {
    std::string s = toml_float_text(d);
    auto doc = parse_toml_document("v = " + s);
    ASSERT_TRUE(doc) << s;
    EXPECT_EQ(doc->get("v")->value<double>(), d) << s;
  }
  EXPECT_EQ(toml_float_text(1.0), "1.0");
  EXPECT_EQ(toml_float_text(0.1), "0.1");
  EXPECT_EQ(toml_float_text(INFINITY), "inf");
}

TEST(RecordToml, StringsWithControlCharactersRoundTrip) {
  Pet p;
  p.name = std::string("a\x01\x7f\tb\xc3\xa9", 7);
  auto text = write_toml_record(p);
  ASSERT_TRUE(text);
  auto back = parse_toml_record<Pet>(*text);
  ASSERT_TRUE(back) << back.error() << "\n" << *text;
  EXPECT_EQ(back->name, p.name);
}

TEST(RecordJson, WritesInDeclarationOrderAndReadsBack) {
  Pet p = full_pet();
  p.owner.reset();
  auto j = record_to_json(p);
  std::string text = j.dump();
  EXPECT_EQ(text.substr(0, 40), R"({"name":"Rex \"the\" dog\n\\","legs":3,")");
  EXPECT_EQ(text.find("owner"), std::string::npos);
  auto back = record_from_json<Pet>(nlohmann::json::parse(text));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);

  auto nulled = record_from_json<Pet>(nlohmann::json::parse(R"({"name":"a","owner":null})"));
  ASSERT_TRUE(nulled);
  EXPECT_FALSE(nulled->owner);
  auto dup = record_from_json<Pet>(nlohmann::json::parse(R"({"name":"a","title":"b"})"));
  ASSERT_FALSE(dup);
  auto missing = record_from_json<Pet>(nlohmann::json::parse(R"({"legs":1})"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `name`"), std::string::npos);
}

TEST(RecordJson, OptionalElementsUseNull) {
  ReadContext cx;
  auto v = Codec<std::vector<std::optional<int>>>::from_json(nlohmann::json::parse("[1,null,3]"), cx);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (std::vector<std::optional<int>>{1, std::nullopt, 3}));
  EXPECT_EQ(Codec<std::vector<std::optional<int>>>::to_json(*v).dump(), "[1,null,3]");
  EXPECT_FALSE((write_toml_inline<Codec<std::vector<std::optional<int>>>>(*v)));
}

TEST(RecordIndex, MatchesNamesAndSecondNamesExactly) {
  EXPECT_EQ(record_field_index<Pet>("name"), 0u);
  EXPECT_EQ(record_field_index<Pet>("title"), 0u);
  EXPECT_EQ(record_field_index<Pet>("Name"), 10u);
  EXPECT_EQ(record_field_index<Pet>("home"), 8u);
}

TEST(RecordVariant, DataVariantsNeedTheTableForm) {
  const VariantName names[] = {{"Unit", false}, {"Data", true}};
  auto doc = parse_toml_document("a = \"Unit\"\nb = \"Data\"\nc = { Data = 5 }\nd = { Data = 1, Unit = 2 }\n");
  ASSERT_TRUE(doc);
  ReadContext cx;
  auto a = read_toml_variant(*doc->get("a"), names, 2, cx);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->index, 0u);
  EXPECT_FALSE(read_toml_variant(*doc->get("b"), names, 2, cx));
  auto c = read_toml_variant(*doc->get("c"), names, 2, cx);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->index, 1u);
  EXPECT_EQ(c->content->value<int64_t>(), 5);
  EXPECT_FALSE(read_toml_variant(*doc->get("d"), names, 2, cx));
}

}  // namespace
}  // namespace vumo::core
