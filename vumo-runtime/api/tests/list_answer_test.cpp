// The pieces behind the list routes' ETag, 304 and gzip answers, and the
// wire list read from the store once per change of its wires.

#include "vumo/runtime/api/list_answer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_test_support.hpp"
#include "gunzip_text.hpp"
#include "vumo/runtime/api/api_context.hpp"

namespace vumo::runtime::api {
namespace {

using vumo::testing::gunzip_text;

TEST(ListAnswer, IfNoneMatchHoldsTheVersionInEveryFormACallerSends) {
  const std::string tag = list_etag(7);
  const struct {
    std::optional<std::string> header;
    bool held;
  } cases[] = {
      {std::nullopt, false},
      {tag, true},
      {"W/" + tag, true},
      {"\"a\", " + tag, true},
      {"\"a\",W/" + tag + " ,\"b\"", true},
      {" " + tag + " ", true},
      {"*", true},
      {list_etag(8), false},
      {tag.substr(1, tag.size() - 2), false},  // unquoted
      {"", false},
      {"\"a\", \"b\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holds_version(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, tag), c.held)
        << c.header.value_or("(none)");
  }
  EXPECT_NE(list_etag(7), list_etag(8));
  EXPECT_NE(body_etag("{\"wires\":[]}"), body_etag("{\"wires\":[1]}"));
  EXPECT_EQ(body_etag("x"), body_etag("x"));
}

TEST(ListAnswer, GzipIsTakenOnlyWithAWeightAboveZero) {
  const struct {
    std::optional<std::string> header;
    bool gzip;
  } cases[] = {
      {std::nullopt, false},
      {"", false},
      {"gzip", true},
      {"GZip", true},
      {"x-gzip", true},
      {"br, gzip, deflate", true},
      {"gzip;q=0.5", true},
      {"gzip; q=1", true},
      {"gzip;q=0", false},
      {"gzip;q=0.000", false},
      {"gzip;q=nonsense", false},
      {"*", true},
      {"*;q=0", false},
      {"gzip;q=0, *", false},  // gzip named and refused: the star does not bring it back
      {"*, gzip;q=0", false},
      {"*;q=0, gzip", true},
      {"br, deflate", false},
      {"identity", false},
      {"gzipped", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accepts_gzip(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt), c.gzip)
        << c.header.value_or("(none)");
  }
}

TEST(ListAnswer, GzipPiecesDecompressToThePiecesJoined) {
  std::string large;
  for (int i = 0; i < 40000; ++i) large += std::to_string(i * 7919 % 104729) + ",";
  const struct {
    std::vector<std::string> pieces;
  } cases[] = {{{}}, {{""}}, {{"{\"nodes\":", "[]", "}"}}, {{"a", "", "b"}}, {{"{\"x\":[", large, "]}"}}};
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& p : c.pieces) joined += p;
    std::string zipped;
    if (c.pieces.size() == 3) {
      zipped = gzip_pieces({c.pieces[0], c.pieces[1], c.pieces[2]});
    } else if (c.pieces.size() == 1) {
      zipped = gzip_pieces({c.pieces[0]});
    } else {
      zipped = gzip_pieces({});
    }
    EXPECT_EQ(gunzip_text(zipped), joined) << joined.size();
  }
}

NodeInfo node(std::string id, std::string name) {
  NodeInfo n;
  n.id = std::move(id);
  n.name = std::move(name);
  n.kind = "Agent";
  return n;
}

// A version names one list: every replace and edit moves it, and the
// compressed answer kept with a value never outlives an edit of it.
TEST(ListAnswer, APublishedListsVersionAndGzipFollowEveryChange) {
  NodesSnapshot nodes;
  std::vector<uint64_t> seen{nodes.read_with_text()->version};
  auto zipped_is_text = [&] {
    auto value = nodes.read_with_text();
    EXPECT_EQ(gunzip_text(value->gzipped("nodes")), "{\"nodes\":" + value->text().array + "}");
    seen.push_back(value->version);
  };
  zipped_is_text();
  nodes.replace({node("a", "A"), node("b", "B")});
  zipped_is_text();
  // Edited in place (no reader holds it) after its gzip was made.
  nodes.edit([](std::vector<NodeInfo>& list, ListMarks& marks) {
    list[1].name = "Bee";
    marks.changed(1);
  });
  zipped_is_text();
  {
    auto held = nodes.read_with_text();
    const std::string before = held->gzipped("nodes");
    nodes.edit([](std::vector<NodeInfo>& list) { list.push_back(node("c", "C")); });  // on a copy
    EXPECT_EQ(held->gzipped("nodes"), before);
  }
  zipped_is_text();
  nodes.edit([](std::vector<NodeInfo>&) {});
  zipped_is_text();
  for (size_t i = 2; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << i;
}

// A store whose reads of the wires wait until the test settles them, and
// whose wire version the test moves.
class HeldWireStore : public testing::FakeDataStore {
 public:
  StoreFuture<std::vector<WireRow>> list_wire_edges() override {
    auto [tx, rx] = base::make_reply<base::Result<std::vector<WireRow>>>();
    pending.push_back(std::move(tx));
    return StoreFuture<std::vector<WireRow>>(std::move(rx), "");
  }
  std::optional<uint64_t> wire_version() const override { return version; }
  void settle(std::vector<WireRow> rows) {
    auto tx = std::move(pending.front());
    pending.erase(pending.begin());
    tx.send(std::move(rows));
  }
  void fail() {
    auto tx = std::move(pending.front());
    pending.erase(pending.begin());
    tx.send(base::Err("disk on fire"));
  }
  std::vector<base::ReplySender<base::Result<std::vector<WireRow>>>> pending;
  std::optional<uint64_t> version = 5;
};

WireRow wire(std::string from, std::string to) { return WireRow{std::move(from), std::move(to), "Comms", "", "t", 0}; }

TEST(WireListSource, OneReadPerChangeSharedByEveryoneWaiting) {
  auto store = std::make_shared<HeldWireStore>();
  auto source = std::make_shared<WireListSource>();
  std::vector<std::string> got;
  auto ask = [&](std::string who) {
    source->current(store, [&, who](base::Result<WireListSource::Ptr> r) {
      got.push_back(r ? who + ":" + std::to_string((*r)->list.size()) + "@" + std::to_string((*r)->version)
                      : who + ":" + r.error());
    });
  };
  EXPECT_TRUE(source->behind(*store));
  ask("a");
  ask("b");
  EXPECT_FALSE(source->behind(*store));  // a read is under way
  ASSERT_EQ(store->pending.size(), 1u);
  store->settle({wire("x", "y")});
  EXPECT_EQ(got, (std::vector<std::string>{"a:1@5", "b:1@5"}));

  // Nothing moved: answered at once, no read.
  ask("c");
  EXPECT_EQ(got.back(), "c:1@5");
  EXPECT_TRUE(store->pending.empty());
  EXPECT_FALSE(source->behind(*store));

  // The wires move while a read is under way: who asks after the move
  // waits for a read that began after it, never the earlier list.
  store->version = 6;
  ask("d");
  ask("d2");
  store->version = 7;
  ask("e");
  ASSERT_EQ(store->pending.size(), 2u);             // d's read (shared by d2) and e's
  store->settle({wire("x", "y"), wire("y", "z")});  // read at 6
  EXPECT_EQ(got, (std::vector<std::string>{"a:1@5", "b:1@5", "c:1@5", "d:2@6", "d2:2@6"}));
  ASSERT_EQ(store->pending.size(), 1u);  // e's read
  store->settle({wire("x", "y"), wire("y", "z"), wire("z", "x")});
  EXPECT_EQ(got.back(), "e:3@7");

  // A failed read reaches everyone waiting on it and keeps the list held;
  // the next caller reads again.
  store->version = 8;
  ask("f");
  store->fail();
  EXPECT_EQ(got.back(), "f:disk on fire");
  EXPECT_TRUE(source->behind(*store));
  ask("g");
  store->settle({});
  EXPECT_EQ(got.back(), "g:0@8");
}

// A read under way holds no reference to the store: the read ends on the
// store's own thread, which must never be the one to let the store go (the
// engine shutting down with a wire list read queued aborted there).
TEST(WireListSource, AReadUnderWayKeepsNoHoldOnTheStore) {
  auto store = std::make_shared<HeldWireStore>();
  auto source = std::make_shared<WireListSource>();
  std::vector<std::string> got;
  source->current(store, [&](base::Result<WireListSource::Ptr> r) { got.push_back(r ? "listed" : r.error()); });
  ASSERT_EQ(store->pending.size(), 1u);
  std::weak_ptr<HeldWireStore> weak = store;
  store.reset();
  EXPECT_TRUE(weak.expired());
  // The store's going settled the read: its caller heard why.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0], "listed");
}

TEST(WireListSource, AStoreWithoutAVersionIsReadForEachCaller) {
  auto store = std::make_shared<HeldWireStore>();
  store->version = std::nullopt;
  auto source = std::make_shared<WireListSource>();
  int answered = 0;
  for (int i = 0; i < 2; ++i)
    source->current(store, [&](const base::Result<WireListSource::Ptr>& r) { answered += r.ok(); });
  EXPECT_FALSE(source->behind(*store));
  ASSERT_EQ(store->pending.size(), 2u);
  store->settle({wire("x", "y")});
  store->settle({});
  EXPECT_EQ(answered, 2);
}

}  // namespace
}  // namespace vumo::runtime::api
