// Deeply nested documents: every reader refuses them with an error instead of
// recursing off the stack, and documents of any sensible shape still read.

#include <gtest/gtest.h>

#include <string>

#include "vumo/core/record.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/core/swarm_file_json.hpp"
#include "vumo/core/workflow_envelope.hpp"

namespace vumo::core {
namespace {

constexpr size_t kHostileBytes = 100 * 1024;

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Enough repeats of `open` (and as many of `close`) for 100 KB.
std::string nest_100kb(std::string_view open, std::string_view middle, std::string_view close) {
  const size_t times = kHostileBytes / (open.size() + close.size()) + 1;
  return repeat(open, times) + std::string(middle) + repeat(close, times);
}

TEST(NestingLimits, DeepTomlIsRefusedBeforeTomlParsesIt) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"dotted key", "a" + repeat(".a", kHostileBytes / 2) + " = 1\n"},
      {"table header", "[a" + repeat(".a", kHostileBytes / 2) + "]\nx = 1\n"},
      {"array of tables header", "[[a" + repeat(".a", kHostileBytes / 2) + "]]\nx = 1\n"},
      {"arrays", "x = " + nest_100kb("[", "1", "]") + "\n"},
      {"inline tables with dotted keys", "x = " + nest_100kb("{a.b.c = ", "1", "}") + "\n"},
      {"arrays of inline tables", "x = " + nest_100kb("[\n{a.b = ", "1", "}]") + "\n"},
      // Each part alone is well within the cap; together they are not.
      {"header and key", "[a" + repeat(".a", 50) + "]\nb" + repeat(".b", 50) + " = 1\n"},
  };
  for (const auto& c : cases) {
    auto r = parse_toml_document(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find("recursion limit exceeded at line "), std::string::npos) << c.name << ": " << r.error();
  }
}

TEST(NestingLimits, TomlThatOnlyLooksDeepStillParses) {
  std::string inline_keys;
  for (int i = 0; i < 300; ++i) inline_keys += "a" + std::to_string(i) + ".b = 1, ";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"quoted key with dots", "\"" + repeat("a.", 500) + "\" = 1\n'" + repeat("b.", 500) + "' = 2\n"},
      {"brackets in strings and comments", "x = \"" + repeat("[{", 500) + "\"\ny = '''\n" + repeat("[", 500) +
                                               "\n'''\nz = \"\"\"" + repeat("{", 500) + "\"\"\"\"\n# " +
                                               repeat("[", 500) + "\nw = 1\n"},
      {"escaped quotes", "x = \"\\\"" + repeat("[", 500) + "\"\ny = 1\n"},
      {"many dotted keys in one inline table", "x = {" + inline_keys + "c.d = 1}\n"},
      {"long array of inline tables", "x = [\n" + repeat("  {a.b.c = 1.5, d = [1, 2]},\n", 500) + "]\n"},
      {"many headers", repeat("[[t.u.v]]\nk.l = 1\n", 500)},
      {"moderate depth",
       "[a" + repeat(".a", 20) + "]\nb" + repeat(".b", 20) + " = " + repeat("[", 30) + repeat("]", 30) + "\n"},
  };
  for (const auto& c : cases) {
    auto r = parse_toml_document(c.text);
    EXPECT_TRUE(r) << c.name << ": " << r.error();
  }
}

TEST(NestingLimits, JsonTextsNestAtMost127Levels) {
  auto ok = parse_json_bounded(repeat("[", 127) + repeat("]", 127));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->is_array());
  for (const std::string& deep : {repeat("[", 128) + repeat("]", 128), nest_100kb("[", "1", "]"),
                                  nest_100kb("{\"a\": ", "1", "}"), nest_100kb("[{\"a\": ", "1", "}]")}) {
    auto r = parse_json_bounded(deep);
    ASSERT_FALSE(r) << deep.size();
    EXPECT_EQ(r.error(), "recursion limit exceeded");
  }
  auto bad = parse_json_bounded("[1,");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid JSON");
}

// Readers of texts that come from outside: an envelope's payload and a swarm
// file's members may hold any JSON, so depth is the parse's to refuse.
TEST(NestingLimits, DeepEnvelopesAndSwarmFilesAreRefused) {
  auto envelope = read_envelope_text("{\"payload\": " + nest_100kb("[", "1", "]") + "}");
  ASSERT_FALSE(envelope);
  EXPECT_EQ(envelope.error(), "recursion limit exceeded");

  auto swarm = read_swarm_file_json("{\"agents\": [], \"extra\": " + nest_100kb("{\"a\": ", "1", "}") + "}");
  ASSERT_FALSE(swarm);
  EXPECT_EQ(swarm.error(), "recursion limit exceeded");
  auto shallow = read_swarm_file_json("{\"agents\": [], \"extra\": " + repeat("[", 100) + repeat("]", 100) + "}");
  EXPECT_TRUE(shallow) << shallow.error();
}

}  // namespace
}  // namespace vumo::core
