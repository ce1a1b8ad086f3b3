#include "vumo/runtime/api/api_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vumo::runtime::api {
namespace {

TEST(ApiContext, GrantsAreFoundFromEitherEndOfThePair) {
  GrantsMap grants;
  grants.insert_or_assign(grant_pair("zeta", "alpha"), principals::ScopeGrant::Only({principals::Scope::kDataRead}));
  grants.insert_or_assign(grant_pair("a", "b"), principals::ScopeGrant::All());
  grants.insert_or_assign(grant_pair("c", "d"), principals::ScopeGrant::Only());
  EXPECT_TRUE(grants_allow(grants, "alpha", "zeta", principals::Scope::kDataRead));
  EXPECT_TRUE(grants_allow(grants, "zeta", "alpha", principals::Scope::kDataRead));
  EXPECT_FALSE(grants_allow(grants, "zeta", "alpha", principals::Scope::kDataWrite));
  EXPECT_TRUE(grants_allow(grants, "b", "a", principals::Scope::kSecretRead));
  EXPECT_FALSE(grants_allow(grants, "a", "c", principals::Scope::kDataList));
  EXPECT_TRUE(grants_allow_any(grants, "zeta", "alpha"));
  EXPECT_FALSE(grants_allow_any(grants, "d", "c"));  // an empty set allows nothing
}

TEST(ApiContext, NodeLookupPrefersAnIdOverAName) {
  const std::vector<NodeInfo> nodes = {
      {"n1", "shared", "Agent", std::nullopt, EndpointAuth::kPublic},
      {"shared", "other", "Vault", std::nullopt, EndpointAuth::kPublic},
  };
  EXPECT_EQ(find_node(nodes, "shared")->id, "shared");
  EXPECT_EQ(find_node(nodes, "n1")->id, "n1");
  EXPECT_EQ(find_node(nodes, "missing"), nullptr);
  EXPECT_EQ(find_node_of_kind(nodes, "Agent", "shared")->id, "n1");
  EXPECT_EQ(find_node_of_kind(nodes, "agent", "n1"), nullptr);  // kinds are case-sensitive
}

TEST(ApiContext, ASnapshotReaderKeepsWhatItTook) {
  NodesSnapshot snapshot;
  snapshot.replace({{"n1", "one", "Agent", std::nullopt, EndpointAuth::kPublic}});
  auto taken = snapshot.read();
  snapshot.replace({});
  ASSERT_EQ(taken->size(), 1u);
  EXPECT_TRUE(snapshot.read()->empty());
}

// An edit changes the value in place only while no reader holds it: a
// reader's list never changes under it, even with the writer running on.
TEST(ApiContext, AnEditNeverChangesWhatAReaderHolds) {
  SharedSnapshot<std::vector<int>> snapshot;
  snapshot.replace(std::vector<int>(64, 0));
  const auto* unheld = snapshot.read().get();
  snapshot.edit([](std::vector<int>& v) { v.assign(64, 1); });
  EXPECT_EQ(snapshot.read().get(), unheld);
  auto held = snapshot.read();
  snapshot.edit([](std::vector<int>& v) { v.assign(64, 2); });
  EXPECT_EQ(*held, std::vector<int>(64, 1));
  EXPECT_EQ(*snapshot.read(), std::vector<int>(64, 2));
  held.reset();

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      auto taken = snapshot.read();
      const int first = taken->front();
      for (int pass = 0; pass < 4; ++pass) {
        if (std::any_of(taken->begin(), taken->end(), [&](int x) { return x != first; })) ++torn;
      }
    }
  });
  for (int i = 3; i < 20000; ++i) {
    snapshot.edit([i](std::vector<int>& v) { std::fill(v.begin(), v.end(), i); });
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

AgentInfo listed_agent(int i) {
  AgentInfo a;
  a.id = "a-" + std::to_string(1000 + i);
  a.name = "agent " + std::to_string(i);
  a.kind = i % 2 ? "Cloud" : "Tui";
  a.status = "Idle";
  a.gx = i;
  if (i % 3) a.slug = "slug-" + std::to_string(i);
  return a;
}

// The text a list answers with is the one a full write of its entries gives,
// byte for byte, with each entry's span over its own text; so is the text of
// a value edited from one whose text was written, whatever the edits said
// they touched, and however many edits came between two texts.
TEST(ApiContext, AnEditedListAnswersTheTextOfAFullWrite) {
  using Edit = std::function<void(std::vector<AgentInfo>&, ListMarks&)>;
  auto moved = [](std::vector<size_t> at) {
    return Edit([at](std::vector<AgentInfo>& list, ListMarks& marks) {
      for (size_t i : at) {
        list[i].gx += 1000;
        list[i].name += " (moved)";  // a longer text: the spans after it shift
        marks.changed(i);
      }
    });
  };
  // Entry `at` removed and a new one put in at `in`: the list is rebuilt.
  auto swapped = [](size_t at, size_t in, int added) {
    return Edit([=](std::vector<AgentInfo>& list, ListMarks& marks) {
      std::vector<AgentInfo> out;
      std::vector<uint32_t> from;
      for (size_t i = 0; i < list.size(); ++i) {
        if (out.size() == in) {
          out.push_back(listed_agent(added));
          from.push_back(ListMarks::kFresh);
        }
        if (i == at) continue;
        out.push_back(list[i]);
        from.push_back(static_cast<uint32_t>(i));
      }
      list.swap(out);
      marks.rebuilt(std::move(from));
    });
  };
  std::vector<size_t> every(40);
  for (size_t i = 0; i < every.size(); ++i) every[i] = i;
  auto unmarked = [](std::vector<AgentInfo>& list, ListMarks&) {
    list[3].status = "Working";
    list.pop_back();
  };
  struct Case {
    const char* name;
    std::vector<Edit> edits;  // a text is asked for after each edit unless `quiet`
    bool quiet;
  };
  const std::vector<Case> cases = {
      {"moves in place", {moved({0}), moved({5, 6, 7}), moved({39})}, false},
      {"moves without a text between", {moved({2}), moved({2, 30}), moved({11})}, true},
      {"a removal and an insertion", {swapped(4, 10, 900), swapped(0, 39, 901)}, false},
      {"rebuilt after moves", {moved({1, 20}), swapped(20, 0, 902), moved({0, 39})}, true},
      {"an edit that says nothing", {moved({8}), Edit(unmarked), moved({9})}, false},
      {"more marks than entries without a text between", {moved(every), moved(every), moved({3, 4})}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentsSnapshot published;
    std::vector<AgentInfo> start;
    for (int i = 0; i < 40; ++i) start.push_back(listed_agent(i));
    published.replace(start);
    ASSERT_EQ(published.read_with_text()->text().array, write_json(list_json(start)));
    for (const auto& edit : c.edits) {
      const auto held = published.read_with_text();  // every other edit goes to a copy
      published.edit([&](std::vector<AgentInfo>& list, ListMarks& marks) { edit(list, marks); });
      if (c.quiet) continue;
      const auto value = published.read_with_text();
      const ListText& text = value->text();
      EXPECT_EQ(text.array, write_json(list_json(value->list)));
      ASSERT_EQ(text.spans.size(), value->list.size());
      for (size_t i = 0; i < value->list.size(); ++i) {
        EXPECT_EQ(text.array.substr(text.spans[i].first, text.spans[i].second),
                  write_json(to_json_value(value->list[i])));
      }
      EXPECT_EQ(held->text().array, write_json(list_json(held->list)));
    }
    const auto last = published.read_with_text();
    EXPECT_EQ(last->text().array, write_json(list_json(last->list)));
  }
}

// Marks that do not fit the text they would be spliced into (an index past
// the end, a rebuild from entries that were never there) leave a full write.
TEST(ApiContext, MarksThatDoNotFitTheListAreNotTrusted) {
  AgentsSnapshot published;
  published.replace({listed_agent(0), listed_agent(1), listed_agent(2)});
  (void)published.read_with_text()->text();
  published.edit([](std::vector<AgentInfo>& list, ListMarks& marks) {
    list.push_back(listed_agent(3));  // grown, yet marked as changed in place
    marks.changed(7);
  });
  auto value = published.read_with_text();
  EXPECT_EQ(value->text().array, write_json(list_json(value->list)));
  published.edit([](std::vector<AgentInfo>& list, ListMarks& marks) {
    list[0].gx = 77;
    marks.rebuilt({ListMarks::kFresh, 1, 2, 90});
  });
  value = published.read_with_text();
  EXPECT_EQ(value->text().array, write_json(list_json(value->list)));
}

}  // namespace
}  // namespace vumo::runtime::api
