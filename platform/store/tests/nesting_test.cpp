// Nesting limits: query texts, variables and parameters come from board
// editors over HTTP, so no text or value may recurse the process off its stack.

#include <gtest/gtest.h>

#include <string>

#include "store_fixture.hpp"

namespace vumo::db::testing {
namespace {

using nlohmann::json;

class NestingTest : public StoreTest {};

constexpr size_t kHostileBytes = 100 * 1024;

// `open` repeated `times` times, then `middle`, then `close` as often.
std::string nest(std::string_view open, std::string_view middle, std::string_view close, size_t times) {
  std::string out;
  out.reserve((open.size() + close.size()) * times + middle.size());
  for (size_t i = 0; i < times; ++i) out += open;
  out += middle;
  for (size_t i = 0; i < times; ++i) out += close;
  return out;
}

// As nest(), repeated until the text is at least 100 KB.
std::string nest_100kb(std::string_view open, std::string_view middle, std::string_view close) {
  return nest(open, middle, close, kHostileBytes / (open.size() + close.size()) + 1);
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string repeat_100kb(std::string_view piece) { return repeat(piece, kHostileBytes / piece.size() + 1); }

TEST_F(NestingTest, DeeplyNestedTextsAreParseErrorsNotCrashes) {
  run("CREATE t:1 CONTENT {a: 1}");
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"arrays", "RETURN " + nest_100kb("[", "1", "]")},
      {"parentheses", "RETURN " + nest_100kb("(", "1", ")")},
      {"objects", "RETURN " + nest_100kb("{k: ", "1", "}")},
      {"mixed", "RETURN " + nest_100kb("[({k: ", "1", "})]")},
      {"expression sub-queries", "RETURN " + nest_100kb("(SELECT VALUE ", "1", " FROM t)")},
      {"FROM sub-queries", nest_100kb("SELECT * FROM (", "SELECT * FROM t", ")")},
      {"view sub-queries", "DEFINE TABLE v AS " + nest_100kb("SELECT * FROM (", "SELECT * FROM t", ")")},
      {"function calls", "RETURN " + nest_100kb("math::abs(", "1", ")")},
      {"index parts", "RETURN $p" + nest_100kb("[", "0", "]")},
      {"graph step filters", "SELECT " + nest_100kb("->e[", "0", "]") + " FROM t"},
      {"NOT", "RETURN " + repeat_100kb("NOT ") + "true"},
      {"negation", "RETURN " + repeat_100kb("- ") + "1"},
      {"casts", "RETURN " + repeat_100kb("<int>") + "1"},
      {"type parameters", "DEFINE FIELD f ON t TYPE " + nest_100kb("array<", "int", ">")},
      {"cast type parameters", "RETURN <" + nest_100kb("array<", "int", ">") + ">[]"},
      {"operator chain", "RETURN 1" + repeat_100kb(" + 1")},
      {"condition chain", "SELECT * FROM t WHERE a = 1" + repeat_100kb(" OR a = 1")},
      {"assignment", "CREATE t:2 SET a = " + nest_100kb("[", "1", "]")},
      // A result written at a path nests one object per segment.
      {"projected field path", "SELECT a" + repeat_100kb(".a") + " FROM t"},
      {"alias", "SELECT 1 AS a" + repeat_100kb(".a") + " FROM t"},
      {"assignment path", "CREATE t:2 SET a" + repeat_100kb(".a") + " = 1"},
      {"FETCH path", "SELECT * FROM t FETCH a" + repeat_100kb(".a")},
      {"field definition", "DEFINE FIELD a" + repeat_100kb(".a") + " ON t DEFAULT 1"},
      {"index definition", "DEFINE INDEX i ON t FIELDS a" + repeat_100kb(".a")},
      {"index steps", "SELECT a" + repeat_100kb("[0]") + " FROM t"},
      {"graph steps", "SELECT " + repeat_100kb("->e->t") + " FROM t"},
  };
  for (const auto& c : cases) {
    ASSERT_GE(c.text.size(), kHostileBytes) << c.name;
    auto r = db_->query(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find("Parse error: recursion limit exceeded (nested more than 128 levels)"), std::string::npos)
        << c.name << ": " << r.error();
    EXPECT_NE(r.error().find("at line 1 column "), std::string::npos) << c.name << ": " << r.error();
  }
  EXPECT_EQ(rows("SELECT VALUE a FROM t"), json::array({1}));
}

// Within the limit every form still parses and evaluates, even close to it.
TEST_F(NestingTest, NestingWithinTheLimitStillWorks) {
  run("CREATE t:1 CONTENT {a: 1}");
  json arrays = 1;
  for (int i = 0; i < 120; ++i) arrays = json::array({arrays});
  EXPECT_EQ(rows("RETURN " + nest("[", "1", "]", 120)), arrays);
  EXPECT_EQ(rows("RETURN " + nest("(", "7", ")", 120)), json(7));
  EXPECT_EQ(rows("RETURN " + nest("[({k: ", "1", "})]", 40))[0]["k"].is_array(), true);
  EXPECT_EQ(rows("RETURN " + nest("math::abs(", "-3", ")", 120)), json(3));
  json selected = 1;
  for (int i = 0; i < 60; ++i) selected = json::array({selected});
  EXPECT_EQ(rows("RETURN " + nest("(SELECT VALUE ", "a", " FROM t)", 60)), selected);
  EXPECT_EQ(rows(nest("SELECT a FROM (", "SELECT * FROM t", ")", 60)), json::array({{{"a", 1}}}));
  EXPECT_EQ(rows("RETURN " + nest("!", "true", "", 120)), json(true));
  std::string sum = "1";
  for (int i = 0; i < 100; ++i) sum += " + 1";
  EXPECT_EQ(rows("RETURN " + sum), json(101));
  const std::string path = "a" + repeat(".a", 90);
  run("CREATE t:2 SET " + path + " = 1; DEFINE INDEX deep ON t FIELDS " + path);
  EXPECT_EQ(rows("SELECT VALUE " + path + " FROM t:2"), json::array({1}));
  std::string alternatives = "int";
  for (int i = 0; i < 500; ++i) alternatives += "|string";  // alternatives do not nest
  run("DEFINE FIELD f ON t TYPE " + alternatives + "; DEFINE FIELD g ON t TYPE " + nest("array<", "int", ">", 100));
}

// LET carries values from one statement to the next, so a chain of LETs must
// not build a value deeper than evaluation and printing can take.
TEST_F(NestingTest, VariablesAndParametersAreBoundedToo) {
  std::string text = "LET $a = 1;";
  for (int i = 0; i < 300; ++i) text += " LET $a = [$a];";
  text += " RETURN $a";
  auto r = db_->query(text);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 302u);
  EXPECT_TRUE((*r)[256].ok());
  ASSERT_FALSE((*r)[257].ok());
  EXPECT_EQ((*r)[257].error, "The value of $a nests deeper than 256 levels");
  json last = r->back().result;
  int depth = 0;
  while (last.is_array()) {
    ++depth;
    json inner = last[0];
    last = std::move(inner);
  }
  EXPECT_EQ(depth, 256);

  // Built by the iterative parse and moved in, never copied: only the store recurses over it.
  json params = json::object();
  params["p"] = json::parse(nest("[", "1", "]", 100000));
  auto deep = db_->query("RETURN $p", params);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "The parameter $p nests deeper than 256 levels");
  params["p"] = json::parse(nest("[", "1", "]", 256));
  EXPECT_TRUE(db_->query("RETURN 1", params));

  const json content = json::parse(nest("{\"a\": ", "1", "}", 100000));
  for (auto write : {&Database::create_record, &Database::upsert_record}) {
    auto r = (db_.get()->*write)("t", "deep", content);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The parameter $c nests deeper than 256 levels");
  }
}

}  // namespace
}  // namespace vumo::db::testing
