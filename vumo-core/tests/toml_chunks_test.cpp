#include "toml_chunks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "board_samples.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/core/record.hpp"

namespace vumo::core {
namespace {

using ::testing::HasSubstr;
using testing::sample_board;

// A board large enough to be parsed in chunks: the sample boards' agents and
// wires, repeated with ids of their own.
GridSnapshot large_board() {
  GridSnapshot board = sample_board(7);
  for (uint64_t seed = 1; board.agents.size() < 3000; ++seed) {
    GridSnapshot more = sample_board(seed);
    for (auto& a : more.agents) {
      a.id += "-" + std::to_string(board.agents.size());
      board.agents.push_back(std::move(a));
    }
    for (auto& w : more.wires) board.wires.push_back(std::move(w));
  }
  return board;
}

// Agent tables of plain text, `count` of them, each with a marker line.
std::string agent_tables(int count, const std::string& every_tenth = "") {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += "[[agents]]\nid = \"a" + std::to_string(i) + "\"\nname = \"" + std::string(80, 'n') + "\"\n";
    if (i % 10 == 9) out += every_tenth;
    out += "\n";
  }
  return out;
}

std::optional<toml::table> whole(const std::string& text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

bool threads_available() { return std::thread::hardware_concurrency() >= 2; }

TEST(TomlChunks, AWrittenBoardReadsAsOneParseReadsIt) {
  if (!threads_available()) GTEST_SKIP() << "one hardware thread: nothing is parsed in chunks";
  const GridSnapshot board = large_board();
  auto text = serialize_grid_snapshot(board);
  ASSERT_TRUE(text.ok()) << text.error();
  ASSERT_GT(text->size(), 512u * 1024);
  auto chunks = parse_toml_in_chunks(*text);
  ASSERT_TRUE(chunks.has_value());
  EXPECT_EQ(*chunks, *whole(*text));
  release_toml_in_chunks(std::move(*chunks));
  auto read = parse_grid_snapshot(*text);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, board);
}

// Texts whose cuts land on lines that look like array-table lines but are
// not, or whose chunks define the same key: whatever the chunks give must be
// what one parse gives, and a text that does not parse must not come out of
// the chunks at all. Texts that one parse reads in chunks too must be read
// in chunks, or the chunks would help no real board.
TEST(TomlChunks, ChunksNeverReadOtherwiseThanTheWholeText) {
  const std::string plain = agent_tables(6000);
  enum class Chunks { kUsed, kEither };
  struct Case {
    const char* what;
    std::string text;
    bool parses;
    Chunks in_chunks = Chunks::kUsed;
  };
  const Case cases[] = {
      {"plain", "last_seq = 1\n" + plain, true},
      {"array-table lines inside multi-line strings",
       agent_tables(6000, "note = \"\"\"\n[[agents]]\nid = 1\n\"\"\"\nlit = '''\n[[agents]]\n'''\n"), true,
       Chunks::kEither},
      {"a later sub-table of the last agent", agent_tables(6000, "[agents.extra]\nk = 1\n"), true},
      {"nested arrays of tables", agent_tables(6000, "[[agents.tools]]\nk = 1\n"), true},
      {"indented headers and comments",
       agent_tables(3000) + "  [[agents]] # indented\nid = \"x\"\n" + agent_tables(3000), true},
      {"crlf line ends",
       [&] {
         std::string t;
         for (char c : plain) {
           if (c == '\n') t += '\r';
           t += c;
         }
         return t;
       }(),
       true},
      {"another array in between", agent_tables(3000) + "[[wires]]\nfrom = \"a\"\n" + agent_tables(3000), true},
      {"agents written as a value first", "agents = []\n" + plain, false},
      {"a table defined twice", agent_tables(3000) + "[meta]\nk = 1\n" + agent_tables(3000) + "[meta]\nk = 2\n", false},
      {"a table extended by a later chunk",
       agent_tables(3000) + "[meta.a]\nk = 1\n" + agent_tables(3000) + "[meta.b]\nk = 2\n", true, Chunks::kEither},
      {"a plain table turned array", agent_tables(3000) + "[other]\nk = 1\n" + agent_tables(3000) + "[[other]]\n",
       false},
      {"an unclosed multi-line array", agent_tables(3000) + "[[agents]]\nv = [\n" + agent_tables(3000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto one = whole(c.text);
    ASSERT_EQ(one.has_value(), c.parses);
    auto chunks = parse_toml_in_chunks(c.text);
    if (c.parses && c.in_chunks == Chunks::kUsed && threads_available()) {
      EXPECT_TRUE(chunks.has_value());
    }
    if (!one) {
      EXPECT_FALSE(chunks.has_value());
    } else if (chunks) {
      EXPECT_EQ(*chunks, *one);
    }
  }
}

TEST(TomlChunks, SmallTextsAreLeftToThePlainParse) { EXPECT_FALSE(parse_toml_in_chunks(agent_tables(10)).has_value()); }

TEST(TomlChunks, DeepKeysInAStringCutApartAreRefusedNotBuilt) {
  // Cut inside the string, the chunk after the cut would be a dotted key
  // thousands of levels deep: too deep to build, and the whole text holds
  // it as a string anyway.
  std::string deep = "k";
  for (int i = 0; i < 5000; ++i) deep += ".k";
  const std::string text =
      agent_tables(3000) + "[[agents]]\ns = \"\"\"\n" + agent_tables(3000, deep + " = 1\n") + "\"\"\"\n";
  auto chunks = parse_toml_in_chunks(text);
  if (chunks) {
    EXPECT_EQ(*chunks, *whole(text));
  }
  auto read = parse_toml_document(text);
  EXPECT_TRUE(read.ok()) << read.error();
}

TEST(TomlChunks, AFaultInALargeBoardNamesItsLineInTheWholeFile) {
  auto text = serialize_grid_snapshot(large_board());
  ASSERT_TRUE(text.ok());
  const size_t line = static_cast<size_t>(std::count(text->begin(), text->end(), '\n')) + 3;
  *text += "\n[[agents]]\nid = 5\n";
  auto read = parse_grid_snapshot(*text);
  ASSERT_FALSE(read.ok());
  EXPECT_THAT(read.error(), HasSubstr("line " + std::to_string(line)));
}

}  // namespace
}  // namespace vumo::core
