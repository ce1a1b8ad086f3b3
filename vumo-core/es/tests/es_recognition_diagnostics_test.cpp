#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vumo/core/es/es_recognition.hpp"

namespace vumo::core::es {
namespace {

TEST(EsRecognitionDiagnostics, EveryVariantFormatsItsClassSubjectAndHints) {
  struct Case {
    TopologyDiagnostic d;
    DiagnosticClass cls;
    const char* line;
  };
  using C = DiagnosticClass;
  const std::vector<Case> cases = {
      {NoAdjacentBelt{"L1"}, C::Incomplete,
       "INCOMPLETE loop=L1 reason=no-adjacent-belt next: place a Belt tile adjacent to the Loop"},
      {AmbiguousFeed{"L1", {"b1", "b2"}}, C::Partial,
       R"(PARTIAL loop=L1 reason=ambiguous-feed belts=["b1", "b2"] fix: leave exactly one belt chain adjacent to the Loop)"},
      {ContestedBelt{"b1", {"L1", "j"}}, C::Partial,
       R"(PARTIAL belt=b1 reason=contested-belt feeders=["L1", "j"] fix: remove all but one feeder from this belt)"},
      {BeltToBeltIllegalV1{{-3, 7}}, C::Gated,
       "GATED cell=(-3,7) reason=belt-to-belt-illegal-v1 gate: splitters/junctions arrive with ES part two; "
       "workaround: separate the belt segments with a Loader"},
      {PipeWiredUnsupportedV1{"L1"}, C::Gated,
       "GATED loop=L1 reason=pipe-wired-unsupported-v1 gate: v1 belts connect by adjacency, not pipes; workaround: "
       "place the Loop directly adjacent to the belt"},
      {OrphanBelt{"b1"}, C::Incomplete, "INCOMPLETE belt=b1 reason=orphan-belt next: feed this belt with a Loop"},
      {OrphanLoader{"j"}, C::Incomplete,
       "INCOMPLETE loader=j reason=orphan-loader next: attach this Loader between a fed belt and its next hop"},
      {OrphanChest{"c"}, C::Incomplete,
       "INCOMPLETE chest=c reason=orphan-chest next: attach this Chest downstream of a Loader"},
      {NoConsumer{"L1"}, C::Incomplete,
       "INCOMPLETE loop=L1 reason=no-consumer next: attach a Loader and Chest downstream to complete the atom"},
      {LoaderHalfAttached{"j"}, C::Incomplete,
       "INCOMPLETE loader=j reason=loader-half-attached next: attach a Belt or Chest to the loader's open side"},
      {ContestedLoaderInput{"j"}, C::Partial,
       "PARTIAL loader=j reason=contested-loader-input fix: feed the loader from exactly one belt"},
      {JaxoMissingOutLoader{"g"}, C::Incomplete,
       "INCOMPLETE agent=g reason=jaxo-missing-out-loader next: place a Loader on the agent's far side"},
      {JaxoAgentContested{"g"}, C::Partial,
       "PARTIAL agent=g reason=jaxo-agent-contested fix: an agent jaxos between exactly two loaders — remove the "
       "extras"},
  };
  ASSERT_EQ(cases.size(), std::variant_size_v<TopologyDiagnostic>);
  for (const auto& c : cases) {
    EXPECT_EQ(format_diagnostic(c.d), c.line);
    EXPECT_EQ(diagnostic_class(c.d), c.cls) << c.line;
  }
}

TEST(EsRecognitionDiagnostics, CanonicalTextEscapesIdsThatTheSubjectTakesAsTheyAre) {
  const TopologyDiagnostic d = ContestedBelt{"b\"1\\", {"L\n1", "t\tx\x01"}};
  EXPECT_EQ(diagnostic_canonical_text(d), R"(ContestedBelt { belt_head: "b\"1\\", feeders: ["L\n1", "t\tx\u{1}"] })");
  // The subject inserts a lone id unchanged; lists keep the quoted form.
  EXPECT_EQ(format_diagnostic(OrphanBelt{"b\"1"}),
            "INCOMPLETE belt=b\"1 reason=orphan-belt next: feed this belt with a Loop");
  EXPECT_EQ(
      format_diagnostic(AmbiguousFeed{"L\"", {"a\"b"}}),
      R"(PARTIAL loop=L" reason=ambiguous-feed belts=["a\"b"] fix: leave exactly one belt chain adjacent to the Loop)");
  EXPECT_EQ(diagnostic_canonical_text(AmbiguousFeed{"L", {}}), R"(AmbiguousFeed { loop_id: "L", belt_heads: [] })");
  EXPECT_EQ(diagnostic_canonical_text(BeltToBeltIllegalV1{{-3, 7}}), "BeltToBeltIllegalV1 { cell: (-3, 7) }");
}

// Canonical texts order as text, not by number or variant index.
TEST(EsRecognitionDiagnostics, CanonicalOrderComparesTexts) {
  struct Case {
    TopologyDiagnostic first, second;
  };
  const std::vector<Case> cases = {
      {BeltToBeltIllegalV1{{10, 0}}, BeltToBeltIllegalV1{{9, 0}}},
      {AmbiguousFeed{"z", {}}, BeltToBeltIllegalV1{{0, 0}}},
      {OrphanBelt{"a"}, PipeWiredUnsupportedV1{"a"}},
      {OrphanChest{"a"}, PipeWiredUnsupportedV1{"a"}},
      {OrphanLoader{"a"}, PipeWiredUnsupportedV1{"a"}},
      {OrphanBelt{"a"}, OrphanBelt{"ab"}},
  };
  for (const auto& c : cases) {
    EXPECT_LT(diagnostic_canonical_text(c.first), diagnostic_canonical_text(c.second));
  }
}

TEST(EsRecognitionDiagnostics, OnlyTheFourLoopVariantsNameALoop) {
  EXPECT_EQ(diagnosed_loop(NoAdjacentBelt{"L"}), "L");
  EXPECT_EQ(diagnosed_loop(AmbiguousFeed{"L", {"b"}}), "L");
  EXPECT_EQ(diagnosed_loop(PipeWiredUnsupportedV1{"L"}), "L");
  EXPECT_EQ(diagnosed_loop(NoConsumer{"L"}), "L");
  EXPECT_EQ(diagnosed_loop(ContestedBelt{"b", {"L"}}), std::nullopt);
  EXPECT_EQ(diagnosed_loop(OrphanBelt{"L"}), std::nullopt);
}

TEST(EsRecognitionDiagnostics, HopAndTerminusTexts) {
  EXPECT_EQ(hop_text(MoverHop{"aj3"}), "mover(aj3)");
  EXPECT_EQ(hop_text(JaxoHop{"aj1", "aa", "aj2"}), "jaxo(aj1,aa,aj2)");
  EXPECT_EQ(terminus_text(BeltEnd{}), "belt-end");
  EXPECT_EQ(terminus_text(LoaderEnd{"j"}), "loader-end(j)");
  EXPECT_EQ(terminus_text(ChestEnd{"ac"}), "chest(ac) — COMPLETE LOOP");
  EXPECT_EQ(quoted_list({}), "[]");
}

}  // namespace
}  // namespace vumo::core::es
