// The data and graph imports as a guest sees them: the name checks, the
// refusal texts and their order, the size limits, the data-write notice, and
// what reaches the store (a fake that remembers every call).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>
#include <string>

#include "script_fake_store.hpp"
#include "script_guest_support.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts {
namespace {

using nlohmann::json;
using test::compile_guest;
using test::FakeStore;
using test::guest;
using test::ok_done;
using test::run_func;

// ---- the checks ------------------------------------------------------------------------

TEST(ScriptDataChecks, DataKeysNeedTheDatasetsWire) {
  const std::vector<std::string> prefixes = {"notes"};
  const std::string character_text =
      "invalid key: character ' ' not allowed (allowed: a-z A-Z 0-9 _ . : - and '/' as the dataset separator)";
  const std::string empty_segment = "invalid key: empty segment (no leading/trailing/double '/')";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"notes/a", std::nullopt},
      {"notes/a/b", std::nullopt},
      {"notes", "script data keys must be <dataset>/<key> (got bare key 'notes')"},
      {"Notes/a", "no DataAccess wire to Notes"},
      {"other/a", "no DataAccess wire to other"},
      {"notes//a", empty_segment},
      {"/notes/a", empty_segment},
      {"notes/a/", empty_segment},
      {"notes/a b", character_text},
      {"", "key must not be empty"},
  };
  for (const auto& [key, refusal] : cases) EXPECT_EQ(check_script_data_key(prefixes, key), refusal) << key;
  EXPECT_EQ(check_script_data_key({}, "notes/a"), "no DataAccess wire to notes");
}

TEST(ScriptDataChecks, CollectionsAreCheckedForFormThenForTheirDirection) {
  ScriptGrants g;
  g.read_collections = {"facts", std::string(65, 'a'), "no-tes"};
  g.write_collections = {"notes", "no-tes"};
  const std::string long_name(65, 'a');
  struct Case {
    std::string name;
    std::optional<std::string> read, write;
  };
  const Case cases[] = {
      {"facts", std::nullopt, "no write-wire to collection facts"},
      {"notes", "no read-wire to collection notes", std::nullopt},
      {"Facts", "no read-wire to collection Facts", "no write-wire to collection Facts"},
      {long_name, "invalid collection name '" + long_name + "'", "invalid collection name '" + long_name + "'"},
      {"no-tes", "invalid collection name 'no-tes'", "invalid collection name 'no-tes'"},
      {"n.b", "invalid collection name 'n.b'", "invalid collection name 'n.b'"},
      {"caf\xc3\xa9", "invalid collection name 'caf\xc3\xa9'", "invalid collection name 'caf\xc3\xa9'"},
      {"", "invalid collection name ''", "invalid collection name ''"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_read_collection(g, c.name), c.read) << c.name;
    EXPECT_EQ(check_write_collection(g, c.name), c.write) << c.name;
  }
  EXPECT_EQ(check_read_collection(g, std::string(64, 'b')), "no read-wire to collection " + std::string(64, 'b'));
}

// ---- the imports -----------------------------------------------------------------------

const std::string kImports = R"(
  (import "vumo" "log" (func $log (param i32 i32)))
  (import "vumo" "data_read" (func $data_read (param i32 i32) (result i64)))
  (import "vumo" "data_write" (func $data_write (param i32 i32 i32 i32) (result i64)))
  (import "vumo" "graph_create" (func $graph_create (param i32 i32 i32 i32) (result i64)))
  (import "vumo" "graph_put" (func $graph_put (param i32 i32) (result i64)))
  (import "vumo" "graph_relate" (func $graph_relate (param i32 i32) (result i64)))
  (import "vumo" "graph_query" (func $graph_query (param i32 i32) (result i64))))";
const std::string kLogReply = R"(
  (func $log_reply (param $r i64)
    (call $log (i32.wrap_i64 (i64.shr_u (local.get $r) (i64.const 32))) (i32.wrap_i64 (local.get $r)))))";

// Logs the reply of `import` called with the input as one text, or, for
// the imports of two texts, with the input split after the length its first
// four bytes give.
std::string import_guest(std::string_view import, bool two_texts) {
  std::string call;
  if (two_texts) {
    call = fmt::format(
        "(local.set $k (i32.load (local.get $in))) (local.set $a2 (i32.add (local.get $in) (i32.const 4)))"
        "(call $log_reply (call ${} (local.get $a2) (local.get $k) (i32.add (local.get $a2) (local.get $k))"
        " (i32.sub (i32.sub (local.get $n) (i32.const 4)) (local.get $k))))",
        import);
  } else {
    call = fmt::format("(call $log_reply (call ${} (local.get $in) (local.get $n)))", import);
  }
  // Room for inputs over 1 MiB.
  return guest(kImports, kLogReply + run_func(call + " " + ok_done(), "(local $k i32) (local $a2 i32)"), 48);
}

std::string two(std::string_view a, std::string_view b) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((a.size() >> (8 * i)) & 0xff);
  return s + std::string(a) + std::string(b);
}

class ScriptDataImportTest : public ::testing::Test {
 protected:
  ScriptDataImportTest() : engine_(*wasm::Engine::create(wasm::EngineConfig{})) {
    std::tie(log_tx_, log_rx_) = base::make_channel<std::string>();
    grants_.data_prefixes = {"both", "facts", "notes"};
    grants_.write_collections = {"both", "notes"};
    grants_.read_collections = {"both", "facts"};
    for (const char* name : {"data_read", "graph_put", "graph_relate", "graph_query"})
      modules_[name] = compile_guest(engine_, import_guest(name, false));
    for (const char* name : {"data_write", "graph_create"})
      modules_[name] = compile_guest(engine_, import_guest(name, true));
  }

  // The import's reply, as the guest logged it.
  std::string call(const std::string& import, std::string input) {
    ScriptRunRequest req;
    req.script_id = "s1";
    req.script_name = "Data";
    req.corr_id = "corr-1";
    req.input = std::move(input);
    req.module = modules_.at(import);
    req.grants = grants_;
    req.store = store_;
    req.data_write_tx = notices_tx_;
    req.fuel = 10'000'000;
    const auto report = run_script(std::move(req), ScriptRunEnv{engine_, log_tx_, ScriptLimits{}, nullptr});
    EXPECT_TRUE(report.ok) << import << ": " << report.text;
    auto lines = log_rx_.drain();
    EXPECT_EQ(lines.size(), 1u) << import;
    const std::string prefix = "[script Data] ";
    if (lines.size() != 1 || lines[0].rfind(prefix, 0) != 0) return "";
    return lines[0].substr(prefix.size());
  }
  static std::string error(std::string_view text) { return json{{"error", text}, {"ok", false}}.dump(); }

  wasm::Engine engine_;
  std::map<std::string, wasm::Module> modules_;
  ScriptGrants grants_;
  std::shared_ptr<FakeStore> fake_ = std::make_shared<FakeStore>();
  std::shared_ptr<ScriptStore> store_ = fake_;
  std::optional<base::Sender<wires::DataWriteNotice>> notices_tx_;
  base::Sender<std::string> log_tx_;
  base::Receiver<std::string> log_rx_;
};

TEST_F(ScriptDataImportTest, DocumentsRoundTripAndEachWriteIsAnnounced) {
  auto [tx, rx] = base::make_channel<wires::DataWriteNotice>();
  notices_tx_ = tx;
  EXPECT_EQ(call("data_read", "notes/a"), error("no such key: notes/a"));
  EXPECT_EQ(call("data_write", two("notes/a", "hello")), R"({"ok":true})");
  EXPECT_EQ(call("data_read", "notes/a"), R"({"ok":true,"value":"hello"})");
  EXPECT_EQ(call("data_write", two("notes/a", "")), R"({"ok":true})");
  EXPECT_EQ(call("data_read", "notes/a"), R"({"ok":true,"value":""})");

  const auto notices = rx.drain();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], (wires::DataWriteNotice{"notes/a", std::string(64, 'd'), "script:Data", "corr-1", std::nullopt,
                                                std::nullopt, 5, true}));
  EXPECT_FALSE(notices[1].new_record) << "only the first write creates the key";
  EXPECT_EQ(notices[1].size, 0u);
  EXPECT_EQ(fake_->calls[1], (json{{"write", "notes/a"}, {"by", "script:Data"}, {"corr", "corr-1"}, {"size", 5}}));

  // Without the notice channel the write still happens.
  notices_tx_.reset();
  EXPECT_EQ(call("data_write", two("notes/b", "x")), R"({"ok":true})");
  EXPECT_EQ(fake_->docs.at("notes/b"), "x");
}

TEST_F(ScriptDataImportTest, RefusalsComeBeforeSizeAndStore) {
  const std::string mib(kScriptValueMaxBytes, 'v');
  struct Case {
    const char* name;
    std::string import, input, reply;
    bool with_store = true;
  };
  const Case cases[] = {
      {"exactly 1 MiB", "data_write", two("notes/big", mib), R"({"ok":true})"},
      {"one byte more", "data_write", two("notes/big", mib + "v"),
       error("value too large (1048577 bytes, max 1048576)")},
      {"oversized, ungranted", "data_write", two("other/a", mib + "v"), error("no DataAccess wire to other")},
      {"refusal before no store", "data_read", "Notes/a", error("no DataAccess wire to Notes"), false},
      {"bare key", "data_read", "notes", error("script data keys must be <dataset>/<key> (got bare key 'notes')")},
      {"granted, no store", "data_write", two("notes/a", "x"), error("data store unavailable"), false},
      {"read, no store", "data_read", "notes/a", error("data store unavailable"), false},
      {"graph, no store", "graph_query", R"({"collection":"facts"})", error("data store unavailable"), false},
  };
  for (const auto& c : cases) {
    store_ = c.with_store ? std::shared_ptr<ScriptStore>(fake_) : nullptr;
    fake_->calls.clear();
    EXPECT_EQ(call(c.import, c.input), c.reply) << c.name;
    if (c.reply != R"({"ok":true})") {
      EXPECT_TRUE(fake_->calls.empty()) << c.name << ": the store was reached";
    }
  }
}

TEST_F(ScriptDataImportTest, StoreFailuresAreNamedByTheStepThatFailed) {
  fake_->fail = "disk on fire";
  EXPECT_EQ(call("data_read", "notes/a"), error("read failed: disk on fire"));
  fake_->throw_next = true;
  EXPECT_EQ(call("data_read", "notes/a"), error("read task failed: boom"));
  fake_->fail = "write failed (pre-read): disk on fire";  // the store's text carries its step
  EXPECT_EQ(call("data_write", two("notes/a", "x")), error("write failed (pre-read): disk on fire"));
  fake_->throw_next = true;
  EXPECT_EQ(call("data_write", two("notes/a", "x")), error("write task failed: boom"));
  fake_->fail = "invalid record id 'a b'";
  EXPECT_EQ(call("graph_put", R"({"collection":"notes","id":"a b","fields":{}})"),
            error("graph_put failed: invalid record id 'a b'"));
  fake_->throw_next = true;
  EXPECT_EQ(call("graph_query", R"({"collection":"facts"})"), error("graph_query task failed: boom"));
}

TEST_F(ScriptDataImportTest, GraphWritesCheckTheirSpecsInOrder) {
  const std::string mib_spec = [] {
    std::string head = R"({"collection":"notes","id":"x","fields":{},"pad":")";
    return head + std::string(kScriptValueMaxBytes - head.size() - 2, 'p') + "\"}";
  }();
  ASSERT_EQ(mib_spec.size(), kScriptValueMaxBytes);
  struct Case {
    std::string import, input, reply;
  };
  const Case cases[] = {
      {"graph_create", two("notes", R"({"a":1})"), R"({"ok":true})"},
      {"graph_create", two("facts", R"({"a":1})"), error("no write-wire to collection facts")},
      {"graph_create", two("notes", "[1,2]"), error("graph node must be a JSON object")},
      {"graph_create", two("no-tes", "{}"), error("invalid collection name 'no-tes'")},
      {"graph_create", two("notes", std::string(kScriptValueMaxBytes + 1, ' ')),
       error("node too large (1048577 bytes, max 1048576)")},
      {"graph_put", R"({"collection":"notes","id":"n-1","fields":{"a":1}})", R"({"id":"notes:n-1","ok":true})"},
      {"graph_put", mib_spec, R"({"id":"notes:x","ok":true})"},
      {"graph_put", mib_spec + " ", error("put spec too large")},
      {"graph_put", R"({"collection":"notes","id":7,"fields":{}})", error("put spec needs collection/id")},
      {"graph_put", "[1]", error("put spec needs collection/id")},
      {"graph_put", R"({"collection":"notes","id":"x","fields":[1]})", error("put fields must be a JSON object")},
      {"graph_put", R"({"collection":"facts","id":"x"})", error("no write-wire to collection facts")},
      {"graph_relate", R"({"from":"both:x","edge":"both","to":"both:y"})", R"({"ok":true})"},
      {"graph_relate", R"({"from":"both:x","edge":"facts","to":"both:y"})", error("no write-wire to collection facts")},
      {"graph_relate", R"({"from":"both:x","edge":"both"})", error("relate spec needs from/edge/to")},
      {"graph_relate", std::string(kScriptValueMaxBytes + 1, ' '), error("relate spec too large")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.import, c.input), c.reply) << c.import << " " << c.input.substr(0, 80);

  // A nesting too deep for the engine is refused like any bad JSON.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(call("graph_create", two("notes", deep)), error("graph node must be JSON: recursion limit exceeded"));
  const std::string bad = call("graph_create", two("notes", "{bad"));
  EXPECT_EQ(bad.rfind(R"({"error":"graph node must be JSON: [json.exception.parse_error)", 0), 0u) << bad;
  const std::string bad_put = call("graph_put", "{bad");
  EXPECT_EQ(bad_put.rfind(R"({"error":"put spec not JSON: )", 0), 0u) << bad_put;
  // The parser's message quotes the bytes it stopped at, which can end inside
  // a character; the answer still goes out, the cut bytes as U+FFFD.
  const std::string cut = call("graph_create", two("notes", "{\"a\":\xc3\xa9}"));
  EXPECT_EQ(cut.rfind(R"({"error":"graph node must be JSON: [json.exception.parse_error)", 0), 0u) << cut;
  EXPECT_NE(cut.find("\xef\xbf\xbd"), std::string::npos) << cut;
}

TEST_F(ScriptDataImportTest, GraphWritesReachTheStoreAsGiven) {
  EXPECT_EQ(call("graph_relate", R"({"from":"both:x","edge":"both","to":"both:y"})"), R"({"ok":true})");
  EXPECT_EQ(call("graph_relate", R"({"from":"both:x","edge":"both","to":"both:y","props":[1]})"), R"({"ok":true})");
  EXPECT_EQ(call("graph_create", two("notes", R"({"a":1})")), R"({"ok":true})");
  ASSERT_EQ(fake_->calls.size(), 3u);
  EXPECT_EQ(fake_->calls[0],
            (json{{"relate", "both"}, {"from", "both:x"}, {"to", "both:y"}, {"props", json::object()}}));
  EXPECT_EQ(fake_->calls[1]["props"], json::array({1})) << "props pass on unchanged, whatever their type";
  EXPECT_EQ(fake_->calls[2], (json{{"create", "notes"}, {"fields", {{"a", 1}}}}));
}

TEST_F(ScriptDataImportTest, QueriesTakeWhatTheirSpecsHoldAndSkipTheRest) {
  fake_->rows = {json{{"id", "facts:1"}, {"status", "open"}}};
  struct Case {
    std::string spec;
    json call;  // what reached the store; null: nothing
    std::string reply;
  };
  const std::string rows = R"({"ok":true,"rows":[{"id":"facts:1","status":"open"}]})";
  const Case cases[] = {
      {R"({"collection":"facts"})", {{"query", "facts"}, {"paths", json::array()}}, rows},
      {R"({"collection":"facts","filter":{"field":"status","value":"open"}})",
       {{"query", "facts"}, {"paths", json::array()}, {"filter", {"status", "open"}}},
       rows},
      {R"({"collection":"facts","filter":{"field":"status"}})",
       {{"query", "facts"}, {"paths", json::array()}, {"filter", {"status", nullptr}}},
       rows},
      {R"({"collection":"facts","filter":{"value":"open"}})", {{"query", "facts"}, {"paths", json::array()}}, rows},
      {R"({"collection":"facts","filter":"status"})", {{"query", "facts"}, {"paths", json::array()}}, rows},
      {R"({"collection":"facts","traverse":[["cites"],["cites",5,"authored_by"],"x",[],[7]]})",
       {{"query", "facts"}, {"paths", {{"cites"}, {"cites", "authored_by"}}}},
       rows},
      {R"({"collection":"facts","traverse":"cites"})", {{"query", "facts"}, {"paths", json::array()}}, rows},
      {R"({"collection":"notes"})", nullptr, error("no read-wire to collection notes")},
      {R"({"collection":5})", nullptr, error("query spec needs collection")},
      {R"(["facts"])", nullptr, error("query spec needs collection")},
  };
  for (const auto& c : cases) {
    fake_->calls.clear();
    EXPECT_EQ(call("graph_query", c.spec), c.reply) << c.spec;
    if (c.call.is_null()) {
      EXPECT_TRUE(fake_->calls.empty()) << c.spec;
    } else {
      ASSERT_EQ(fake_->calls.size(), 1u) << c.spec;
      EXPECT_EQ(fake_->calls[0], c.call) << c.spec;
    }
  }
}

}  // namespace
}  // namespace vumo::runtime::scripts
