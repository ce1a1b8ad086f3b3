// Documents, modules, collections, portals, graph records and wire edges
// against a real store.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "durable_store_fixture.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_endpoints.hpp"
#include "vumo/engine/store/write_marks.hpp"

namespace vumo::engine::store::testing {
namespace {

using nlohmann::json;

constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST_F(DurableStoreTest, DocumentsReadWriteListCount) {
  EXPECT_EQ(*read_doc(store_, "never"), std::nullopt);
  const std::string odd = "notes/it's \"quoted\": yes";
  auto d1 = write_doc(store_, odd, "hello", "ann", "c1", "ev-1");
  ASSERT_TRUE(d1) << d1.error();
  EXPECT_EQ(*d1, base::sha256_hex("hello"));
  EXPECT_EQ(*write_doc(store_, odd, "hello", "bob", "c2", std::nullopt), *d1);
  auto back = read_doc(store_, odd);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->updated_by, "bob");
  EXPECT_FALSE((*back)->cause_event_id.has_value());  // the later write cleared it
  EXPECT_EQ(*write_doc(store_, "empty", "", "ann", "c", std::nullopt), kEmptySha);
  ASSERT_TRUE(write_doc(store_, "notes/a", "x", "ann", "c", std::nullopt));

  auto listed = list_docs(store_, std::string("notes/"));
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].key, "notes/a");
  EXPECT_EQ((*listed)[1].key, odd);
  EXPECT_EQ(list_docs(store_, std::string(""))->size(), 3u);
  EXPECT_EQ(list_docs(store_, std::nullopt)->size(), 3u);
  EXPECT_EQ(*count_dataset_keys(store_, "notes/"), 2u);
  EXPECT_EQ(*count_dataset_keys(store_, "zzz/"), 0u);

  // The API road: the caller's digest, created only for the first write.
  auto data = make_store_endpoints(store_).data;
  DocWrite w{"api/k", "body", "api", "caller-digest", "c", std::nullopt};
  auto first = data->write_doc(w).get();
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->created);
  EXPECT_FALSE(data->write_doc(w).get()->created);
  EXPECT_EQ((*data->read_doc("api/k").get())->digest, "caller-digest");
  auto entries = data->list_docs(std::string("api/"), {}).get();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].size, 4u);
}

// A table keeps an object as a row of its collection and any other value as
// a document: a listing holds both, a row in place of a document of its key.
TEST_F(DurableStoreTest, ListingsHoldTheRowsOfTheTablesNamed) {
  auto data = make_store_endpoints(store_).data;
  ASSERT_TRUE(data->put_record("t1", "obj", json{{"title", "a"}}, std::nullopt).get());
  ASSERT_TRUE(data->put_record("t1", "own", json{{"id", 5}, {"x", 1}}, std::nullopt).get());
  ASSERT_TRUE(write_doc(store_, "t1/obj", "an older text", "ann", "c", std::nullopt));
  ASSERT_TRUE(write_doc(store_, "t1/txt", "plain", "ann", "c", std::nullopt));
  ASSERT_TRUE(write_doc(store_, "t2/x", "[1]", "ann", "c", std::nullopt));
  const std::vector<std::string> tables = {"t1", "never_written", "not a name"};

  const struct {
    std::optional<std::string> prefix;
    std::vector<std::string> keys;
  } cases[] = {
      {"t1/", {"t1/obj", "t1/own", "t1/txt"}},
      {"t1/o", {"t1/obj", "t1/own"}},
      {std::nullopt, {"t1/obj", "t1/own", "t1/txt", "t2/x"}},
      {"t2/", {"t2/x"}},
  };
  for (const auto& c : cases) {
    auto listed = data->list_docs(c.prefix, tables).get();
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> keys;
    for (const auto& e : *listed) keys.push_back(e.key);
    EXPECT_EQ(keys, c.keys) << c.prefix.value_or("(none)");
  }
  auto listed = data->list_docs(std::string("t1/"), tables).get();
  const std::string obj = **data->get_record("t1", "obj").get();
  EXPECT_EQ(obj, R"({"title":"a"})");
  EXPECT_EQ((*listed)[0].size, obj.size());
  EXPECT_EQ((*listed)[0].digest, base::sha256_hex(obj));
  EXPECT_EQ((*listed)[0].updated_at, 0);
  EXPECT_EQ((*listed)[0].updated_by, "");
  EXPECT_EQ((*listed)[1].size, std::string(R"({"id":5,"x":1})").size());
  EXPECT_EQ((*listed)[2].updated_by, "ann");
  // Without tables only the documents are listed.
  EXPECT_EQ(data->list_docs(std::string("t1/"), {}).get()->size(), 2u);
}

// A key of a table holds one value: each write, as a row or as a document,
// replaces the other form, says whether the key is new, and leaves the read,
// the listing and the count showing it alone.
TEST_F(DurableStoreTest, ATableKeyHoldsTheLastWriteOnly) {
  auto data = make_store_endpoints(store_).data;
  const RowAddress r1{"t1", "r1"};
  auto as_doc = [&](const std::string& text) {
    return data->write_doc(DocWrite{"t1/r1", text, "ann", base::sha256_hex(text), "c", std::nullopt, r1}).get();
  };
  const struct {
    const char* what;
    std::optional<json> row;  // else the text goes in as a document
    std::string text;
    bool created;
    std::string read;  // the row's text, else the document's
  } writes[] = {
      {"a new row", json{{"a", 1}}, "", true, R"({"a":1})"},
      {"the row again", json{{"a", 22}}, "", false, R"({"a":22})"},
      {"text over the row", std::nullopt, "plain", false, "plain"},
      {"text again", std::nullopt, "plainer", false, "plainer"},
      {"a row over the text", json{{"b", 3}}, "", false, R"({"b":3})"},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    bool created = false;
    if (w.row) {
      auto put = data->put_record("t1", "r1", *w.row, std::nullopt).get();
      ASSERT_TRUE(put) << put.error();
      created = put->created;
    } else {
      auto put = as_doc(w.text);
      ASSERT_TRUE(put) << put.error();
      created = put->created;
    }
    EXPECT_EQ(created, w.created);
    auto row = data->get_record("t1", "r1").get();
    auto doc = data->read_doc("t1/r1").get();
    ASSERT_TRUE(row && doc);
    EXPECT_EQ(row->value_or((*doc) ? (*doc)->content : "neither"), w.read);
    EXPECT_NE(row->has_value(), doc->has_value()) << "exactly one form is stored";
    auto listed = data->list_docs(std::string("t1/"), {"t1"}).get();
    ASSERT_TRUE(listed && listed->size() == 1u);
    EXPECT_EQ((*listed)[0].size, w.read.size());
    EXPECT_EQ(*count_table_keys(store_, "t1"), 1u);
  }
  // A document written first is no new key for a row either; a key with
  // no row of its own and a collection never written are new.
  ASSERT_TRUE(write_doc(store_, "t1/r2", "text", "ann", "c", std::nullopt));
  EXPECT_FALSE(data->put_record("t1", "r2", json{{"c", 1}}, std::nullopt).get()->created);
  EXPECT_TRUE(
      data->write_doc(DocWrite{"t9/r", "t", "ann", "d", "c", std::nullopt, RowAddress{"t9", "r"}}).get()->created);
  ASSERT_TRUE(write_doc(store_, "t1/deep/er", "x", "ann", "c", std::nullopt));
  EXPECT_EQ(*count_table_keys(store_, "t1"), 3u);  // r1, r2 and the deeper document
  EXPECT_EQ(*count_table_keys(store_, "never_written"), 0u);
}

// A write whose notice carries a mark keeps it in the same commit, with
// where the chain stood on disk, on every road a table key takes; the marks
// read back as a run's leftovers until forgotten. A write without a mark,
// or of a notice without one, leaves none.
TEST_F(DurableStoreTest, AMarkedWriteKeepsItsMarkUntilForgotten) {
  auto data = make_store_endpoints(store_).data;
  note_chain_on_disk(store_.shared(), core::ChainMark{42, 4096});
  note_chain_on_disk(store_.shared(), core::ChainMark{7, 100});  // it only moves on
  auto notice_for = [](std::string key, std::string mark) {
    runtime::wires::DataWriteNotice n;
    n.key = std::move(key);
    n.digest = std::string(64, 'd');
    n.by = "api:k1";
    n.correlation_id = "corr-" + mark;
    n.cause_event_id = "ev-9";
    n.agent_node_id = "a1";
    n.size = 4;
    n.mark = std::move(mark);
    return n;
  };
  const RowAddress r1{"t1", "r1"};
  ASSERT_TRUE(data->write_doc(DocWrite{"t1/r1", "none", "ann", "d", "c", std::nullopt, r1, std::nullopt}).get());
  ASSERT_TRUE(data->put_record("t1", "r1", json{{"a", 0}}, notice_for("t1/r1", "")).get());
  EXPECT_TRUE(read_write_marks(store_)->empty());

  const struct {
    const char* what;
    bool row;
    std::string key;
  } writes[] = {
      {"a document", false, "notes/a"},
      {"a document over a row", false, "t1/r1"},
      {"a row over the document", true, "t1/r1"},
      {"a new row", true, "t1/r2"},
  };
  std::set<std::string> marked;
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    const std::string mark = "m-" + std::to_string(marked.size());
    auto notice = notice_for(w.key, mark);
    if (w.row) {
      const auto slash = w.key.find('/');
      auto put = data->put_record(w.key.substr(0, slash), w.key.substr(slash + 1), json{{"a", 1}}, notice).get();
      ASSERT_TRUE(put) << put.error();
    } else {
      std::optional<RowAddress> row;
      if (w.key == "t1/r1") row = r1;
      auto put = data->write_doc(DocWrite{w.key, "text", "ann", notice.digest, notice.correlation_id, std::nullopt, row,
                                          notice})
                     .get();
      ASSERT_TRUE(put) << put.error();
    }
    marked.insert(mark);
  }
  auto left = read_write_marks(store_);
  ASSERT_TRUE(left) << left.error();
  ASSERT_EQ(left->size(), marked.size());
  std::set<std::string> read_back;
  for (const auto& l : *left) {
    read_back.insert(l.notice.mark);
    auto expected = notice_for(l.notice.key, l.notice.mark);
    expected.recovered = true;
    EXPECT_EQ(l.notice, expected);
    EXPECT_EQ(l.chain_from.next_seq, 42u);
    EXPECT_EQ(l.chain_from.offset, 4096u);
  }
  EXPECT_EQ(read_back, marked);

  std::vector<std::string> some{"m-0", "m-2"};
  ASSERT_TRUE(forget_write_marks(store_, some).get());
  left = read_write_marks(store_);
  ASSERT_TRUE(left) << left.error();
  ASSERT_EQ(left->size(), 2u);
  for (const auto& l : *left) EXPECT_TRUE(l.notice.mark == "m-1" || l.notice.mark == "m-3") << l.notice.mark;
  ASSERT_TRUE(forget_write_marks(store_, {"m-1", "m-3", "never-made"}).get());
  EXPECT_TRUE(read_write_marks(store_)->empty());
}

TEST_F(DurableStoreTest, DocumentRowThatNoLongerFitsIsAnError) {
  exec("DEFINE FIELD OVERWRITE updated_at ON _doc TYPE option<int>");
  exec("UPSERT type::record('_doc', 'k') CONTENT {content: 'x', updated_by: 'a', digest: 'd', corr: 'c'}");
  auto r = read_doc(store_, "k");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Failed to deserialize field 'updated_at' on type 'DocRecord'"), std::string::npos);
}

TEST_F(DurableStoreTest, ScriptDataWriteReportsCreatedOnce) {
  auto first = script_data_write(store_, "ds/k", "v", "script", "c");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->created);
  auto second = script_data_write(store_, "ds/k", "v", "script", "c");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->digest, first->digest);
}

TEST_F(DurableStoreTest, ModulesAreContentAddressed) {
  const base::Bytes wasm = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  auto id = store_module(store_, wasm);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, base::to_hex(base::sha256(std::span<const uint8_t>(wasm))));
  EXPECT_EQ(*store_module(store_, wasm), *id);
  EXPECT_EQ(count("_module"), 1);
  EXPECT_EQ(**load_module(store_, *id), wasm);
  EXPECT_EQ(*store_module(store_, {}), kEmptySha);
  EXPECT_EQ(**load_module(store_, kEmptySha), base::Bytes{});
  EXPECT_EQ(*load_module(store_, "not a digest"), std::nullopt);
  for (const char* bad : {"AGFzbQ", "AG$zbQ=="}) {
    exec("UPSERT type::record('_module', 'bad') CONTENT $c", {{"c", {{"b64", bad}}}});
    auto r = load_module(store_, "bad");
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("module base64 decode: ")) << r.error();
  }
}

TEST_F(DurableStoreTest, CollectionsViewsAndPortals) {
  ASSERT_TRUE(ensure_collection_table(store_, "notes", "1h"));
  ASSERT_TRUE(create_record(store_, "notes", json{{"city", "Oslo"}}));
  ASSERT_TRUE(ensure_collection_table(store_, "notes", "1h"));
  EXPECT_EQ(*count_table_rows(store_, "notes"), 1u);
  EXPECT_EQ(*count_table_rows(store_, "nowhere"), 0u);
  for (const char* bad : {"bad name", "x;REMOVE TABLE _user", "_doc", "1abc"}) {
    EXPECT_FALSE(ensure_collection_table(store_, bad, "1h")) << bad;
    EXPECT_FALSE(count_table_rows(store_, bad)) << bad;
  }
  EXPECT_FALSE(ensure_collection_table(store_, "ok", std::string("1h; REMOVE TABLE _user")));

  ASSERT_TRUE(define_portal_view(store_, "by_city", "  select city, count() AS n FROM notes GROUP BY city"));
  EXPECT_EQ(*count_table_rows(store_, "by_city"), 1u);
  ASSERT_TRUE(define_portal_view(store_, "by_city", "SELECT * FROM notes"));  // kept as it was
  EXPECT_FALSE(define_portal_view(store_, "v2", "SELECT * FROM notes; REMOVE TABLE notes"));

  for (const char* bad : {"_doc", "9lives"}) {
    auto r = remove_collection_table(store_, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("refusing to REMOVE TABLE '{}' (reserved or invalid identifier)", bad));
  }
  EXPECT_TRUE(remove_collection_table(store_, "absent"));
  ASSERT_TRUE(remove_collection_table(store_, "by_city"));
  EXPECT_EQ(*count_table_rows(store_, "by_city"), 0u);

  auto data = make_store_endpoints(store_).data;
  EXPECT_EQ(*data->run_portal("cities", json::object()).get(), std::nullopt);
  ASSERT_TRUE(save_portal(store_, "cities", "SELECT city FROM notes WHERE city = $params.city"));
  auto rows = data->run_portal("cities", json{{"city", "Oslo"}}).get();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_TRUE(*rows);
  EXPECT_EQ(**rows, std::vector<json>({json{{"city", "Oslo"}}}));
  ASSERT_TRUE(save_portal(store_, "cities", "SELECT count() AS n FROM notes GROUP ALL"));
  EXPECT_EQ((**data->run_portal("cities", json::object()).get())[0]["n"], 1);
  // Board query texts cannot reach the system tables.
  ASSERT_TRUE(save_portal(store_, "leak", "SELECT * FROM _user"));
  EXPECT_FALSE(data->run_portal("leak", json::object()).get());
}

TEST_F(DurableStoreTest, GraphRecords) {
  ASSERT_TRUE(ensure_collection_table(store_, "people", "1h"));
  EXPECT_EQ(*put_record(store_, "people", "a-1", json{{"name", "Ann"}, {"city", "Oslo"}, {"x", 1}}), "people:a-1");
  ASSERT_TRUE(put_record(store_, "people", "a-1", json{{"name", "Ann"}, {"city", "Oslo"}}));
  ASSERT_TRUE(put_record(store_, "people", "b:2", json{{"name", "Bob"}, {"city", "Oslo"}}));
  EXPECT_TRUE(put_record(store_, "people", std::string(128, 'i'), json::object()));
  const struct {
    std::string collection, id, error;
  } refused[] = {
      {"_user", "a", "invalid or reserved collection '_user'"},
      {"1people", "a", "invalid or reserved collection '1people'"},
      {"people", "", "invalid record id ''"},
      {"people", std::string(129, 'i'), "invalid record id '" + std::string(129, 'i') + "'"},
      {"people", "a/b", "invalid record id 'a/b'"},
      {"people", "a b", "invalid record id 'a b'"},
  };
  for (const auto& c : refused) {
    auto r = put_record(store_, c.collection, c.id, json::object());
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.error);
  }
  ASSERT_TRUE(create_record(store_, "people", json{{"name", "Cy"}}));
  ASSERT_TRUE(create_record(store_, "people", json{{"name", "Cy"}}));
  EXPECT_EQ(*count_table_rows(store_, "people"), 5u);

  ASSERT_TRUE(relate_records(store_, "people:a-1", "knows", "people:b:2", json{{"since", 2019}}));
  ASSERT_TRUE(relate_records(store_, "people:a-1", "knows", "people:b:2", json{{"since", 2020}}));
  EXPECT_EQ(count("knows"), 1);
  EXPECT_EQ(rows("SELECT since FROM knows"), json::array({{{"since", 2020}}}));
  for (const auto& [f, t] : {std::pair{"nocolon", "people:a"}, std::pair{"people:a", "1x:y"}}) {
    auto r = relate_records(store_, f, "knows", t, json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "relate endpoints must be 'table:id' identifiers");
  }
  EXPECT_EQ(relate_records(store_, "a:1", "_wire", "b:2", json::object()).error(),
            "invalid or reserved edge name '_wire'");
  // System records take no edges, from either end.
  for (const auto& [f, t] : {std::pair{"_user:x", "people:a-1"}, std::pair{"people:a-1", "_session:s"}}) {
    auto r = relate_records(store_, f, "knows", t, json::object());
    ASSERT_FALSE(r) << f << " -> " << t;
    EXPECT_EQ(r.error(), "relate endpoints must not be system records");
  }
  EXPECT_EQ(count("knows"), 1);

  auto found = query_records(store_, "people", RecordFilter{"city", "Oslo"}, {{"knows", "people"}, {}});
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ(*build_record_query("people", RecordFilter{"city", "Oslo"}, {{"knows", "people"}}),
            "SELECT *, ->knows->people.* AS people FROM people WHERE city = $v");
  EXPECT_EQ(query_records(store_, "people", std::nullopt, {{"kn;ows"}}).error(), "invalid traversal segment 'kn;ows'");
  EXPECT_EQ(query_records(store_, "people", std::nullopt, {{"knows", "_user"}}).error(),
            "invalid traversal segment '_user'");
  EXPECT_EQ(query_records(store_, "people", RecordFilter{"ci ty", 1}, {}).error(), "invalid filter field 'ci ty'");
  EXPECT_TRUE(query_records(store_, "never_made", std::nullopt, {})->empty());

  auto data = make_store_endpoints(store_).data;
  EXPECT_EQ(*data->get_record("people", "nobody").get(), std::nullopt);
  EXPECT_EQ(*data->get_record("_secret", "x").get(), std::nullopt);
  EXPECT_EQ(*data->get_record("people", "a b").get(), std::nullopt);
  auto ann = data->get_record("people", "a-1").get();
  ASSERT_TRUE(ann && *ann);
  EXPECT_EQ(json::parse(**ann)["name"], "Ann");
  EXPECT_EQ(data->put_record("_doc", "x", json::object(), std::nullopt).get().error(),
            "invalid or reserved collection '_doc'");
  EXPECT_EQ(data->put_record("bad name", "a/b", json::object(), std::nullopt).get().error(),
            "invalid or reserved collection 'bad name'");
  EXPECT_EQ(data->put_record("people", "a/b", json::object(), std::nullopt).get().error(), "invalid record id 'a/b'");
  EXPECT_TRUE(data->put_record("people", "x:1", json{{"n", 1}}, std::nullopt).get()->created);
}

TEST_F(DurableStoreTest, WireEdgesKeepTheMirrorInStep) {
  const std::string a = "node \"a\"";
  EXPECT_EQ(wire_value_of(store_, a, "b"), std::nullopt);
  ASSERT_TRUE(mirror_wire_edge(store_, a, "b", "DataAccess", "read", "ann"));
  ASSERT_TRUE(mirror_wire_edge(store_, "b", a, "Comms", std::nullopt, "cy"));
  std::this_thread::sleep_for(std::chrono::milliseconds(3));                    // a later created_at for the rewrite
  ASSERT_TRUE(mirror_wire_edge(store_, a, "b", "Comms", std::nullopt, "bob"));  // keeps "read"
  EXPECT_EQ(wire_value_of(store_, a, "b"), "read");
  EXPECT_EQ(wire_value_of(store_, "b", a), "");
  auto edges = list_wire_edges(store_.db());
  ASSERT_TRUE(edges) << edges.error();
  ASSERT_EQ(edges->size(), 2u);
  EXPECT_EQ((*edges)[1].from_id, a);  // rewritten: now the newest
  EXPECT_EQ((*edges)[1].kind, "Comms");
  EXPECT_EQ((*edges)[1].value, "read");
  EXPECT_EQ((*edges)[1].created_by, "bob");
  ASSERT_TRUE(remove_wire_edge(store_, a, "b"));
  ASSERT_TRUE(remove_wire_edge(store_, a, "b"));
  EXPECT_EQ(wire_value_of(store_, a, "b"), std::nullopt);
  EXPECT_EQ(count("_wire"), 1);
  auto listed = make_store_endpoints(store_).data->list_wire_edges().get();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_TRUE(make_store_endpoints(store_).data->list_relations().get()->empty());
}

TEST_F(DurableStoreTest, FailedWireRewriteKeepsTheOldEdge) {
  ASSERT_TRUE(mirror_wire_edge(store_, "a", "b", "DataAccess", "read", "ann"));
  exec("DEFINE FIELD OVERWRITE kind ON _wire TYPE int");  // the relate below now fails
  EXPECT_FALSE(mirror_wire_edge(store_, "a", "b", "Comms", "write", "bob"));
  exec("DEFINE FIELD OVERWRITE kind ON _wire TYPE string");
  EXPECT_EQ(rows("SELECT kind, value FROM _wire"), json::array({{{"kind", "DataAccess"}, {"value", "read"}}}));
  EXPECT_EQ(wire_value_of(store_, "a", "b"), "read");
}

// Many edges in one call end as the same calls one by one would leave them.
TEST_F(DurableStoreTest, EdgesWrittenTogetherEndAsWrittenOneByOne) {
  ASSERT_TRUE(mirror_wire_edge(store_, "s", "t", "DataAccess", "stored", "ann"));
  const std::vector<WireEdgeWrite> edges = {
      {"a", "b", "DataAccess", "read", "load"},  {"b", "a", "Comms", std::nullopt, "load"},  // no edge before: ""
      {"s", "t", "Comms", std::nullopt, "load"},                                             // keeps the stored value
      {"a", "b", "Comms", std::nullopt, "load"},  // keeps "read", written just before
      {"c", "d", "Relation", "", "load"},
  };
  auto results = mirror_wire_edges(store_, edges);
  ASSERT_EQ(results.size(), edges.size());
  for (const auto& r : results) EXPECT_TRUE(r) << r.error();
  EXPECT_EQ(wire_value_of(store_, "a", "b"), "read");
  EXPECT_EQ(wire_value_of(store_, "b", "a"), "");
  EXPECT_EQ(wire_value_of(store_, "s", "t"), "stored");
  EXPECT_EQ(wire_value_of(store_, "c", "d"), "");
  EXPECT_EQ(rows("SELECT record::id(in) AS f, record::id(out) AS t, kind, value, created_by FROM _wire "
                 "ORDER BY f, t"),
            json::parse(R"([{"f":"a","t":"b","kind":"Comms","value":"read","created_by":"load"},
                            {"f":"b","t":"a","kind":"Comms","value":"","created_by":"load"},
                            {"f":"c","t":"d","kind":"Relation","value":"","created_by":"load"},
                            {"f":"s","t":"t","kind":"Comms","value":"stored","created_by":"load"}])"));
  EXPECT_TRUE(mirror_wire_edges(store_, {}).empty());
}

// Whatever the pair held before (no edge, one, or two left by an older
// store), one edge is left, and the first one's value is kept.
TEST_F(DurableStoreTest, ARewriteLeavesThePairOneEdge) {
  for (const char* value : {"first", "second"})
    exec(
        fmt::format("RELATE (type::record('_node', 'x')) -> _wire -> (type::record('_node', 'y')) SET kind = "
                    "'Comms', value = '{}', created_by = 'old', created_at = 1",
                    value));
  const auto first = rows("SELECT VALUE value FROM _wire WHERE in = _node:x LIMIT 1");
  ASSERT_EQ(count("_wire"), 2);
  ASSERT_TRUE(mirror_wire_edge(store_, "x", "y", "DataAccess", std::nullopt, "load"));
  EXPECT_EQ(rows("SELECT kind, value, created_by FROM _wire"),
            json::array({{{"kind", "DataAccess"}, {"value", first[0]}, {"created_by", "load"}}}));
  ASSERT_TRUE(mirror_wire_edge(store_, "x", "y", "Comms", "third", "bob"));
  EXPECT_EQ(rows("SELECT kind, value, created_by FROM _wire"),
            json::array({{{"kind", "Comms"}, {"value", "third"}, {"created_by", "bob"}}}));
  EXPECT_EQ(rows("SELECT VALUE record::id(out) FROM _wire WHERE in = _node:x"), json::array({"y"}));
  EXPECT_EQ(wire_value_of(store_, "x", "y"), "third");
}

// A large batch reads every pair's edges in one statement, a small one reads
// pair by pair: both end alike. Old stores may hold two edges for a pair.
TEST_F(DurableStoreTest, EdgesEndAlikeReadAllAtOnceOrPairByPair) {
  const auto scenario = [&](const std::string& p) {
    for (const char* value : {"first", "second"})
      exec(
          fmt::format("RELATE (type::record('_node', '{0}x')) -> _wire -> (type::record('_node', '{0}y')) SET "
                      "kind = 'Comms', value = '{1}', created_by = 'old', created_at = 1",
                      p, value));
    const auto first = rows(fmt::format("SELECT VALUE value FROM _wire WHERE in = _node:{}x LIMIT 1", p));
    const std::vector<WireEdgeWrite> edges = {
        {p + "x", p + "y", "DataAccess", std::nullopt, "load"},  // keeps the first edge's value
        {p + "o", p + "q", "Comms", std::nullopt, "load"},       // no edge before: ""
        {p + "x", p + "y", "Comms", std::nullopt, "load"},       // keeps it again
        {p + "n", p + "m", "Comms", "new", "load"},
    };
    for (const auto& r : mirror_wire_edges(store_, edges)) EXPECT_TRUE(r) << r.error();
    EXPECT_EQ(wire_value_of(store_, p + "x", p + "y"), first[0].get<std::string>());
    EXPECT_EQ(wire_value_of(store_, p + "o", p + "q"), "");
    json got = rows(fmt::format(
        "SELECT record::tb(in) AS tb, record::id(in) AS f, record::id(out) AS t, kind, value, created_by FROM _wire "
        "WHERE string::starts_with(record::id(out), '{}') ORDER BY tb, f, t",
        p));
    for (auto& row : got) {  // the scenario's own prefix and first value left out
      row["f"] = row["f"].get<std::string>().substr(1);
      row["t"] = row["t"].get<std::string>().substr(1);
      if (row["value"] == first[0]) row["value"] = "(first)";
    }
    return got;
  };
  const json all_at_once = scenario("a");  // the mirror is empty: every pair is read at once
  std::vector<WireEdgeWrite> filler;
  for (int i = 0; i < 40; ++i) filler.push_back({"f" + std::to_string(i), "g", "Comms", "", "load"});
  for (const auto& r : mirror_wire_edges(store_, filler)) ASSERT_TRUE(r) << r.error();
  const json pair_by_pair = scenario("b");
  EXPECT_EQ(all_at_once, pair_by_pair);
  EXPECT_EQ(all_at_once.size(), 3u) << all_at_once.dump();
}

// A restart writes every edge again: each stored edge is rewritten in place
// (its record kept), in batches of many records, with the fields each edge
// asks for and the stored value where it names none.
TEST_F(DurableStoreTest, ARestartRewritesEveryEdgeInPlace) {
  constexpr int kEdges = 600;  // more than one statement's worth of records
  std::vector<WireEdgeWrite> first, again;
  for (int i = 0; i < kEdges; ++i) {
    const std::string from = "p" + std::to_string(i);
    first.push_back({from, "q", i % 2 ? "Comms" : "DataAccess", "v" + std::to_string(i % 3), "ann"});
    again.push_back({from, "q", i % 3 ? "Comms" : "Relation", i % 2 ? std::optional<std::string>("w") : std::nullopt,
                     i % 5 ? "load" : "bob"});
  }
  for (const auto& r : mirror_wire_edges(store_, first)) ASSERT_TRUE(r) << r.error();
  const auto ids = [&] { return rows("SELECT VALUE record::id(id) FROM _wire ORDER BY id"); };
  const json before = ids();
  for (const auto& r : mirror_wire_edges(store_, again)) ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ids(), before);
  json want = json::object();
  for (int i = 0; i < kEdges; ++i) {
    const auto& e = again[static_cast<size_t>(i)];
    const std::string value = e.value.value_or("v" + std::to_string(i % 3));
    want[e.from] = {{"kind", e.kind}, {"value", value}, {"created_by", e.created_by}};
    EXPECT_EQ(wire_value_of(store_, e.from, "q"), value) << e.from;
  }
  json got = json::object();
  for (auto& row : rows("SELECT record::id(in) AS f, kind, value, created_by FROM _wire")) {
    const std::string f = row["f"].get<std::string>();
    row.erase("f");
    got[f] = std::move(row);
  }
  EXPECT_EQ(got, want);
  // Reads that go by the edge entries find the rewritten records.
  for (const char* from : {"p0", "p7"}) {
    EXPECT_EQ(rows("SELECT kind, value, created_by FROM _wire WHERE in = type::record('_node', $f)", {{"f", from}}),
              json::array({want[from]}))
        << from;
  }
  const json stamps = rows("SELECT VALUE created_at FROM _wire");
  EXPECT_EQ(std::count(stamps.begin(), stamps.end(), stamps.front()), kEdges);  // one write's stamp
}

// An edge the store refuses fails alone: the others are written and mirrored.
TEST_F(DurableStoreTest, AnEdgeThatCannotBeWrittenFailsAlone) {
  exec("DEFINE INDEX wire_value ON _wire FIELDS value UNIQUE");
  const std::vector<WireEdgeWrite> edges = {
      {"a", "b", "DataAccess", "one", "load"},
      {"c", "d", "DataAccess", "same", "load"},
      {"e", "f", "DataAccess", "same", "load"},  // the index refuses a second "same"
      {"g", "h", "DataAccess", "two", "load"},
  };
  auto results = mirror_wire_edges(store_, edges);
  ASSERT_EQ(results.size(), edges.size());
  EXPECT_TRUE(results[0]);
  EXPECT_TRUE(results[1]);
  ASSERT_FALSE(results[2]);
  EXPECT_NE(results[2].error().find("already contains"), std::string::npos) << results[2].error();
  EXPECT_TRUE(results[3]);
  EXPECT_EQ(wire_value_of(store_, "g", "h"), "two");
  EXPECT_EQ(wire_value_of(store_, "e", "f"), std::nullopt);
  EXPECT_EQ(count("_wire"), 3);
}

}  // namespace
}  // namespace vumo::engine::store::testing
