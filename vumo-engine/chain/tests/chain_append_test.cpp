// chain_append on a journaled chain in a scratch folder: the causes it
// names, the lineage's bound, the placed and text forms, and the
// un-journaled engine.

#include "vumo/engine/chain/chain_append.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "vumo/core/event_chain.hpp"

namespace vumo::engine::chain {
namespace {

using nlohmann::json;

class ChainAppendTest : public ::testing::Test {
 protected:
  ChainAppendTest() {
    auto opened = board::open_board_chain(dir_.path() / "events.jsonl");
    EXPECT_TRUE(opened.ok()) << opened.error();
    if (opened.ok()) chain_ = std::move(*opened);
  }

  // The chain's events as written to events.jsonl, after a flush.
  std::vector<json> events() {
    chain_.with_log([](core::ChainLog& l) { return core::flush_chain(l); });
    std::vector<json> out;
    std::ifstream in(dir_.path() / "events.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(json::parse(line));
    }
    return out;
  }

  std::optional<std::string> append(std::optional<std::string> corr,
                                    std::optional<std::string> causation = std::nullopt) {
    return chain_append(&chain_, lineage_, log_, core::ActorSystem{}, "k", std::move(corr), std::move(causation),
                        json::object());
  }

  static bool has_cause(const json& e) { return e.contains("causation_id") && !e["causation_id"].is_null(); }

  testing::TempDir dir_;
  board::Chain chain_;
  CorrLineage lineage_;
  std::vector<std::string> logged_;
  LogFn log_ = [this](LogLevel, std::string_view line) { logged_.emplace_back(line); };
};

TEST_F(ChainAppendTest, EventsOfOneCorrelationNameTheirCause) {
  auto e1 = append(std::string("c"));
  auto e2 = append(std::string("c"));
  auto other = append(std::string("d"));
  auto e3 = append(std::string("c"));
  auto given = append(std::string("c"), std::string("outside"));
  auto loose = append(std::nullopt);
  ASSERT_TRUE(e1 && e2 && other && e3 && given && loose);
  auto ev = events();
  ASSERT_EQ(ev.size(), 6u);
  EXPECT_FALSE(has_cause(ev[0]));
  EXPECT_EQ(ev[1]["causation_id"], *e1);
  EXPECT_FALSE(has_cause(ev[2])) << "another correlation has a lineage of its own";
  EXPECT_EQ(ev[3]["causation_id"], *e2);
  EXPECT_EQ(ev[4]["causation_id"], "outside") << "a given cause wins over the lineage";
  EXPECT_FALSE(has_cause(ev[5]));
  EXPECT_EQ(ev[1]["class"], "Data");
  EXPECT_EQ(lineage_.last.at("c"), *given);
  EXPECT_EQ(lineage_.last.size(), 2u) << "an uncorrelated event leaves no lineage";
  EXPECT_TRUE(logged_.empty());
}

TEST_F(ChainAppendTest, AFullLineageIsEmptiedBeforeTheNextRecord) {
  ASSERT_TRUE(append(std::string("c")));
  for (size_t i = 0; i < CorrLineage::kMaxEntries; ++i) lineage_.last[fmt::format("x{}", i)] = "e";
  ASSERT_EQ(lineage_.last.size(), CorrLineage::kMaxEntries + 1);
  ASSERT_TRUE(append(std::string("new")));
  EXPECT_EQ(lineage_.last.size(), 1u);
  ASSERT_TRUE(append(std::string("c")));
  EXPECT_FALSE(has_cause(events().back())) << "the cleared correlations lose their cause";
}

TEST_F(ChainAppendTest, PlacedAndTextFormsWriteTheSameLine) {
  auto first = chain_append_placed(&chain_, lineage_, log_, core::ActorSystem{}, "k", std::string("c"), std::nullopt,
                                   json{{"n", 1}});
  auto second = chain_append_text(&chain_, lineage_, log_, core::ActorSystem{}, "k", std::string("c"), std::nullopt,
                                  R"({"n":2})");
  auto third = chain_append_placed(&chain_, lineage_, log_, core::ActorSystem{}, "k", std::string("c"), std::nullopt,
                                   json{{"n", 3}});
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(third->seq, first->seq + 2);
  EXPECT_EQ(third->take_backs, first->take_backs);
  auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0]["id"], first->id);
  EXPECT_EQ(ev[0]["seq"], first->seq);
  EXPECT_EQ(ev[1]["payload"], json({{"n", 2}}));
  EXPECT_EQ(ev[1]["causation_id"], first->id);
  EXPECT_EQ(ev[2]["causation_id"], *second);
}

TEST(ChainAppendUnjournaled, AppendsNothingAndLeavesTheLineage) {
  board::Chain unjournaled;
  CorrLineage lineage;
  lineage.last["z"] = "earlier";
  const auto before = lineage.last;
  std::vector<std::string> logged;
  const LogFn log = [&logged](LogLevel, std::string_view line) { logged.emplace_back(line); };
  EXPECT_FALSE(chain_append(&unjournaled, lineage, log, core::ActorSystem{}, "k", std::string("z"), std::nullopt,
                            json::object()));
  EXPECT_FALSE(
      chain_append_text(nullptr, lineage, log, core::ActorSystem{}, "k", std::string("y"), std::nullopt, "{}"));
  EXPECT_EQ(lineage.last, before);
  EXPECT_TRUE(logged.empty()) << "an un-journaled engine is no persist failure";
}

}  // namespace
}  // namespace vumo::engine::chain
