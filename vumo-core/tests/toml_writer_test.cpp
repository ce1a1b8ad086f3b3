// The streaming TOML writer: the snapshot and other records are written
// byte for byte as the documents already on disk were, and read back.
#include "vumo/core/toml_writer.hpp"

#include <cstring>
#include <vector>

#include "board_samples.hpp"
#include "record_test_util.hpp"
#include "vumo/core/grid_snapshot.hpp"

namespace ttw {

namespace fields = vumo::fields;

struct Spot {
  int32_t x = 0;
  std::optional<std::string> label;
};
VUMO_FIELDS_OF(Spot, r, v("x", r.x, fields::required()); v("s", r.label);)

// Every generic value form: any JSON value, maps of records, lists of lists of
// records (inline tables), lists of maps, optional elements.
struct Mixed {
  nlohmann::json j;
  std::map<std::string, Spot> by_name;
  std::vector<std::vector<Spot>> nested;
  std::vector<std::map<std::string, int64_t>> maps;
  std::vector<nlohmann::json> js;
  std::optional<Spot> one;
  std::vector<Spot> list;
  double d = 0;
  std::map<std::string, nlohmann::json> jm;
  std::vector<std::optional<Spot>> opts;
};
VUMO_FIELDS_OF(Mixed, r, v("j", r.j, fields::defaulted()); v("by name", r.by_name, fields::defaulted());
               v("nested", r.nested, fields::defaulted()); v("maps", r.maps, fields::defaulted());
               v("js", r.js, fields::defaulted()); v("one", r.one); v("list", r.list, fields::defaulted());
               v("d", r.d, fields::defaulted()); v("jm", r.jm, fields::defaulted());
               v("opts", r.opts, fields::defaulted());)

}  // namespace ttw

namespace vumo::core {
namespace {

using testing::SampleOptions;
using testing::SampleRng;
using ::testing::StartsWith;

// FNV-1a 64, continued from `h`.
uint64_t fnv1a(std::string_view bytes, uint64_t h = 0xcbf29ce484222325ULL) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// What a write gave, as one text: "ok\n<document>" or "error\n<text>".
std::string outcome(const Result<std::string>& r) { return r.ok() ? "ok\n" + *r : "error\n" + r.error(); }

// Every third sample also draws unwritable numbers, every fifth NaN.
SampleOptions options_for(uint64_t seed) {
  SampleOptions o;
  o.unwritable = seed % 3 == 0;
  o.nan = seed % 5 == 0;
  return o;
}

nlohmann::json sample_json(SampleRng& rng, int depth) {
  switch (rng.below(depth > 3 ? 6 : 9)) {
    case 0:
      if (rng.chance(15)) return nullptr;  // has no TOML form
      return "n";
    case 1:
      return testing::sample_text(rng);
    case 2:
      return static_cast<int64_t>(rng.next());
    case 3:
      return rng.next();  // above the signed range half of the time
    case 4:
      return rng.chance(50);
    case 5: {
      double d;
      const uint64_t bits = rng.next();
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d)) d = 1.5;
      return rng.chance(50) ? d : 2.0;
    }
    case 6:
    case 7: {
      auto o = nlohmann::json::object();
      for (size_t i = rng.below(4); i > 0; --i) o[testing::sample_text(rng)] = sample_json(rng, depth + 1);
      return o;
    }
    default: {
      // Mostly objects when `objects`: an array of tables unless one is not.
      auto a = nlohmann::json::array();
      const bool objects = rng.chance(50);
      for (size_t i = rng.below(4); i > 0; --i)
        a.push_back(objects && rng.chance(90) ? sample_json(rng, 6) : sample_json(rng, depth + 1));
      if (objects) {
        for (auto& e : a)
          if (rng.chance(80)) e = nlohmann::json::object({{"k", sample_json(rng, depth + 1)}});
      }
      return a;
    }
  }
}

ttw::Spot sample_spot(SampleRng& rng) {
  ttw::Spot s;
  s.x = testing::sample_i32(rng);
  s.label = testing::sample_maybe_text(rng);
  return s;
}

ttw::Mixed sample_mixed(uint64_t seed) {
  SampleRng rng(seed);
  ttw::Mixed m;
  m.j = sample_json(rng, 0);
  for (size_t i = rng.below(3); i > 0; --i) m.by_name[testing::sample_text(rng)] = sample_spot(rng);
  for (size_t i = rng.below(3); i > 0; --i) {
    std::vector<ttw::Spot> row;
    for (size_t k = rng.below(3); k > 0; --k) row.push_back(sample_spot(rng));
    m.nested.push_back(row);
  }
  for (size_t i = rng.below(3); i > 0; --i) {
    std::map<std::string, int64_t> one;
    for (size_t k = rng.below(3); k > 0; --k) one[testing::sample_text(rng)] = testing::sample_i64(rng);
    m.maps.push_back(one);
  }
  for (size_t i = rng.below(3); i > 0; --i) m.js.push_back(sample_json(rng, 1));
  if (rng.chance(50)) m.one = sample_spot(rng);
  for (size_t i = rng.below(3); i > 0; --i) m.list.push_back(sample_spot(rng));
  {
    const uint64_t bits = rng.next();
    std::memcpy(&m.d, &bits, sizeof m.d);
  }
  for (size_t i = rng.below(3); i > 0; --i) m.jm[testing::sample_text(rng)] = sample_json(rng, 1);
  for (size_t i = rng.below(3); i > 0; --i)
    m.opts.push_back(rng.chance(97) ? std::optional<ttw::Spot>(sample_spot(rng)) : std::nullopt);
  return m;
}

// Hashes of what the writer that built a tree of values first gave, for
// blocks of 20 seeds: every byte of every document and every failure text
// (a number beyond TOML's range since reported as "out-of-range value for
// u64 type").
constexpr uint64_t kBoardBlocks[] = {
    0x053f1f103dd058aeULL, 0xa76fb8f287a83280ULL, 0x679683535b2572f2ULL, 0xf5a58364de1d3fdaULL, 0xa2c612660d8b44c1ULL,
    0xe6b3ddc6b5c65c01ULL, 0xcd5e5e2d7b0e4435ULL, 0xf3a1fa606ad4f9fbULL, 0xb5fef4d142f240fcULL, 0xeaa4df7859c92795ULL,
    0x59681e9088561887ULL, 0x85ab4b9caf35f64eULL, 0xe626148dc03d7eddULL, 0x236cfaae7c103f22ULL, 0xe8c06d20012ae915ULL,
    0x860034263bc3b772ULL, 0xdb26435af1478af2ULL, 0x97778f7bee7ea1daULL, 0x62b32cee9ca4196fULL, 0x1b40c536e29a40a5ULL,
};
constexpr uint64_t kMixedBlocks[] = {
    0x8e7dc4ecf46b3b39ULL, 0x2aa462b49a5a7905ULL, 0x24ebfd87aea9536fULL, 0x600e7d772037b7d9ULL, 0xd296426c83d890f3ULL,
    0x68e182330a2d0c99ULL, 0xd07084d51535033dULL, 0x823e28febf4c9b7bULL, 0x23626a37f5009641ULL, 0x773c9595d6776ba7ULL,
};
constexpr uint64_t kBlock = 20;

TEST(SnapshotText, SameBytesAsTheDocumentsOnDisk) {
  for (uint64_t b = 0; b < std::size(kBoardBlocks); ++b) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (uint64_t seed = b * kBlock; seed < (b + 1) * kBlock; ++seed)
      h = fnv1a(outcome(serialize_grid_snapshot(testing::sample_board(seed, options_for(seed)))), h);
    EXPECT_EQ(h, kBoardBlocks[b]) << "boards of seeds " << b * kBlock << " to " << (b + 1) * kBlock - 1;
  }
  for (uint64_t b = 0; b < std::size(kMixedBlocks); ++b) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (uint64_t seed = b * kBlock; seed < (b + 1) * kBlock; ++seed)
      h = fnv1a(outcome(write_toml_record(sample_mixed(seed))), h);
    EXPECT_EQ(h, kMixedBlocks[b]) << "records of seeds " << b * kBlock << " to " << (b + 1) * kBlock - 1;
  }
}

// Seed 190: every section kind, texts with escapes and non-ASCII characters,
// i32 limits, a float in exponent form and inf.
constexpr const char* kBoard190 = R"toml(cam_x = -4.3514864e+31
cam_y = inf
cam_zoom = 1.0
webhook_bind = "back\\slash"
last_seq = 4757781155850782812
last_hash = "\u0002--Z"
kept_base = "\u0001\b\f\u001F\u007F"
kept_base_seq = 60000
unapplied_copy = "#comment"

[[agents]]
id = "\"\"\"triple\"\"\""
name = "#comment"
gx = 2147483647
gy = 1
width = -2147483648
height = -100
system_prompt = ""
projects = ["[[not a header]]"]
has_session = false
last_status = "\"\"\"triple\"\"\""
template_id = "builtin-loop"
template_color = [175, 189, 115]
overrides = ["Prompt", "Prompt"]
unplaced = true
created_by = "= value"
capability = "back\\slash"
doc_text = "😀\\"

[agent_runtimes]
"'single'" = "\"\"\"triple\"\"\""

[agent_harnesses]
"= value" = " ##😀😀"
"two\nlines\r\n" = ""
"}.]\t" = "_😀\u007F"

[agent_models]
"" = "= value"
"café ✓ 𝄞" = "日本語"

[node_orientations]
"é0a]# .\n.." = "Down"

[agent_slugs]
"\n. " = "node-1"

[spawned_by]

[node_creator]
"café ✓ 𝄞" = "{"
"日本語" = "node-1"

[[pipes]]
id = "日本語"
gx = 2147483647
gy = 2
dir = "Down"

[[wires]]
from = "€#,#=0.\u007F} #"
to = "a{é}]\t-#é"
kind = "''é']\u0002"
value = ",€Z_\u007F.€"

[[loaders]]
node_id = "\t=}€Z"
interval_ms = 1
payload = "two\nlines\r\n"
orientation = "Right"
enabled = false
schedule = ""

[[prompt_loaders]]
node_id = "= value"
template = "#.,[€\\\n\t.."
orientation = "Right"

[[http_fetch_loaders]]
node_id = "\n😀\"€#{😀'€"
method = "Get"
url = "\"\"\"triple\"\"\""
headers = [["}\\-=\n\\,=", "plain"], ["", " #"]]
body = "café ✓ 𝄞"
interval_ms = 3268465552852995887
orientation = "Right"
enabled = false

[[webhook_loaders]]
node_id = "back\\slash"
path = "= value"
methods = []
orientation = "Left"
enabled = false

[[trash]]
deleted_at_epoch_ms = 8433889252115949173
doc_text = "#comment"

[trash.agent]
id = "[[not a header]]"
name = "-a-Z😀 € [Z"
gx = -1655834145
gy = -100
width = 984835117
height = 2147483647
system_prompt = "日本語"
projects = ["日本語"]
has_session = false
last_status = ""
overrides = ["Prompt", "Prompt"]
unplaced = true
created_by = "with \"quotes\""
portal_endpoint = "café ✓ 𝄞"
doc_text = "nul\u0000byte"

[trash.pipe]
id = "é€\u0002\"'"
gx = 1
gy = 100
dir = "Left"

[[trash.wires]]
from = "\\-a\\_€"
to = "= value"
value = ""

[[trash.wires]]
from = "\"\"\"triple\"\"\""
to = "node-1"
value = "plain"

[[trash]]
deleted_at_epoch_ms = 7855803404812348869
doc_text = "€,0}'"
wires = []

[[trash]]
deleted_at_epoch_ms = 1700000000000
doc_text = "\\,,0,a#}"

[trash.agent]
id = "é€#\t'["
name = "#comment"
gx = 1496068349
gy = 1
width = 2147483647
height = -100
system_prompt = "日本語"
projects = ["-\n-,]\n😀", "}=.é\t}_-#😀0", "back\\slash"]
has_session = false
last_status = "tab\there"
template_id = "builtin-portal"
overrides = []
unplaced = false
created_by = "😀"
portal_endpoint = "\"\"\"triple\"\"\""
endpoint_auth = "éZ'\n#'="
graph_query = ""
tool_id = "'single'"
tool_env_var = ",Z\u0002Z'="
email_default_to = "\t\\_#"
doc_text = "#comment"

[trash.trigger_cfg]
node_id = ".{"
interval_ms = 1
payload = "= value"
orientation = "Right"
enabled = true

[[trash.wires]]
from = "node-1"
to = "node-1"
value = "nul\u0000byte"
)toml";

TEST(SnapshotText, RichBoardTextIsExact) {
  auto text = serialize_grid_snapshot(testing::sample_board(190, options_for(190)));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, kBoard190);
}

TEST(SnapshotText, WrittenBoardsReadBackTheSame) {
  for (uint64_t seed = 0; seed < 300; ++seed) {
    const GridSnapshot board = testing::sample_board(seed);
    auto text = serialize_grid_snapshot(board);
    ASSERT_TRUE(text.ok()) << seed << ": " << text.error();
    auto back = parse_grid_snapshot(*text);
    ASSERT_TRUE(back.ok()) << seed << ": " << back.error() << "\n" << *text;
    EXPECT_EQ(*back, board) << seed << "\n" << *text;
    auto again = serialize_grid_snapshot(*back);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *text) << seed;
  }
}

TEST(SnapshotText, PythonTomllibReadsTheRichBoard) {
  if (!testing::have_python_tomllib()) GTEST_SKIP() << "python3 with tomllib not available";
  testing::TempDir dir;
  auto text = serialize_grid_snapshot(testing::sample_board(190, options_for(190)));
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(testing::python_reads_toml(*text, dir.path() / "s.toml")) << *text;
}

TEST(SnapshotText, FirstUnwritableValueInFieldOrderIsReported) {
  // Plain values are written before sections, but the failure named is the
  // one of the first field in declaration order, wherever it is written.
  constexpr uint64_t kTooBig = static_cast<uint64_t>(INT64_MAX) + 1;
  GridSnapshot s;
  s.last_seq = kTooBig;
  TrashedNode t;
  t.trigger_cfg = LoaderSnapshot{"n", kTooBig + 1, "p", Direction::Up, true, std::nullopt};
  struct Case {
    std::vector<TrashedNode> trash;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "last_seq: out-of-range value for u64 type"},
      {{TrashedNode{}, t}, "trash: trigger_cfg: interval_ms: out-of-range value for u64 type"},
  };
  for (const Case& c : cases) {
    s.trash = c.trash;
    auto text = serialize_grid_snapshot(s);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), c.error);
  }
}

TEST(TomlWriter, LayoutOfNestedValues) {
  ttw::Mixed m;
  m.j = nlohmann::json::parse(R"({"n": 1, "rows": [{"a": 1}, {"b": [1, {"c": 2}]}], "mixed": [{}, 2], "sub": {}})");
  m.by_name = {{"x.y", ttw::Spot{1, "a"}}};
  m.nested = {{ttw::Spot{2, std::nullopt}}, {}};
  m.maps = {{{"k", 1}}};
  m.js = {nlohmann::json::object(), nlohmann::json::parse(R"({"e": []})")};
  m.d = -0.0;
  auto text = write_toml_record(m);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text,
            "nested = [[{ x = 2 }], []]\n"
            "list = []\n"
            "d = -0.0\n"
            "opts = []\n"
            "\n[j]\n"
            "mixed = [{}, 2]\n"
            "n = 1\n"
            "\n[[j.rows]]\n"
            "a = 1\n"
            "\n[[j.rows]]\n"
            "b = [1, { c = 2 }]\n"
            "\n[j.sub]\n"
            "\n[\"by name\"]\n"
            "\n[\"by name\".\"x.y\"]\n"
            "x = 1\n"
            "s = \"a\"\n"
            "\n[[maps]]\n"
            "k = 1\n"
            "\n[[js]]\n"
            "\n[[js]]\n"
            "e = []\n"
            "\n[jm]\n");
  auto back = parse_toml_document(*text);
  EXPECT_TRUE(back.ok()) << back.error();
}

TEST(TomlWriter, ValuesWithoutATomlForm) {
  ttw::Mixed m;
  m.j = nlohmann::json::object();
  m.js = {nlohmann::json(1), nlohmann::json(nullptr)};
  m.opts = {std::nullopt};
  auto text = write_toml_record(m);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "js: null has no TOML form");
  m.js.clear();
  m.j = nlohmann::json::object({{"big", UINT64_MAX}});
  EXPECT_THAT(write_toml_record(m).error(), StartsWith("j: integer 18446744073709551615 is out of range"));
  m.j = nullptr;
  EXPECT_EQ(write_toml_record(m).error(), "j: null has no TOML form");
  m.j = nlohmann::json::object();
  EXPECT_EQ(write_toml_record(m).error(), "opts: an absent value has no TOML form");
}

}  // namespace
}  // namespace vumo::core
