#include "vumo/fields/fields.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vumo::fields {
namespace {

struct Pet {
  std::string name;
  std::optional<std::string> owner;
  uint32_t legs = 4;
  std::vector<std::string> tags;
  VUMO_FIELDS(v("name", name, required().alias("title").alias("label")); v("owner", owner);
              v("legs", legs, defaulted([] { return uint32_t{4}; }));
              v("tags", tags, defaulted().skip_when([](const std::vector<std::string>& t) { return t.empty(); }));)
};

struct Plain {
  int x = 0;
  std::optional<int> y;
};
VUMO_FIELDS_OF(Plain, p, v("x", p.x); v("y", p.y, required().null_in_json());)

struct Empty {
  VUMO_FIELDS()
};

// What a format sees of each field.
struct Seen {
  std::string name;
  Presence presence;
  bool json_null;
  bool skipped;
};

template <class T>
std::vector<Seen> seen_of(const T& rec) {
  std::vector<Seen> out;
  auto look = [&](std::string_view name, const auto& field, const auto& rule) {
    out.push_back(Seen{std::string(name), rule.presence, rule.json_null, rule.skipped(field)});
  };
  fields::visit(rec, look);
  return out;
}

TEST(Fields, VisitorSeesEachFieldWithItsRuleInListOrder) {
  Pet pet{"Rex", std::nullopt, 3, {}};
  auto seen = seen_of(pet);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].name, "name");
  EXPECT_EQ(seen[0].presence, Presence::Required);
  // A std::optional member without a rule is optional.
  EXPECT_EQ(seen[1].name, "owner");
  EXPECT_EQ(seen[1].presence, Presence::Optional);
  EXPECT_EQ(seen[2].presence, Presence::Defaulted);
  EXPECT_FALSE(seen[2].skipped);
  EXPECT_TRUE(seen[3].skipped);  // empty tags
  pet.tags = {"good"};
  EXPECT_FALSE(seen_of(pet)[3].skipped);
}

TEST(Fields, ListBesideTheRecordServesLikeOneInside) {
  static_assert(Record<Pet> && Record<Plain> && Record<Empty>);
  static_assert(!Record<int> && !Record<std::string>);
  auto seen = seen_of(Plain{1, 2});
  ASSERT_EQ(seen.size(), 2u);
  // An explicit rule wins over the optional member's default one.
  EXPECT_EQ(seen[1].presence, Presence::Required);
  EXPECT_TRUE(seen[1].json_null);
  EXPECT_EQ(field_count<Empty>(), 0u);
}

TEST(Fields, FieldIndexMatchesNamesAndSecondNames) {
  struct Case {
    std::string_view key;
    size_t index;
  };
  for (const auto& c : {Case{"name", 0}, Case{"title", 0}, Case{"label", 0}, Case{"owner", 1}, Case{"tags", 3},
                        Case{"Name", 4}, Case{"", 4}, Case{"legs2", 4}}) {
    EXPECT_EQ(field_index<Pet>(c.key), c.index) << c.key;
  }
  EXPECT_EQ(field_count<Pet>(), 4u);
}

TEST(Fields, VisitAtReachesOneFieldForWriting) {
  Pet pet;
  visit_at(pet, 2, [](std::string_view name, auto& field, const auto& rule) {
    EXPECT_EQ(name, "legs");
    using F = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<F, uint32_t>) field = rule.template default_value<F>() + 1;
  });
  EXPECT_EQ(pet.legs, 5u);
  EXPECT_EQ(pet.name, "");
}

TEST(Fields, DefaultsComeFromTheMakerOrValueInitialisation) {
  constexpr auto made = defaulted([] { return 7; });
  EXPECT_EQ(made.default_value<int>(), 7);
  EXPECT_EQ(defaulted().default_value<int>(), 0);
  EXPECT_TRUE(required().alias("a").matches("n", "a"));
  EXPECT_FALSE(required().matches("n", "a"));
}

}  // namespace
}  // namespace vumo::fields
