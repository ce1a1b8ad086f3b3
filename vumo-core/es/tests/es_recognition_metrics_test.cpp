#include "vumo/core/es/es_topology_metrics.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scoped_env.hpp"

namespace vumo::core::es {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      ADD_FAILURE() << "last line without a line feed: " << text.substr(pos);
      break;
    }
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

TEST(EsRecognitionMetrics, NineLinesWithZerosBeforeTheFirstRun) {
  EsWatchFigures figures;
  EXPECT_EQ(
      lines_of(render_es_topology_metrics("vumo-engine", figures)),
      (std::vector<std::string>{
          "# HELP jaxo_es_watch_ticks_total ES topology-watch pulse; advances every frame. FROZEN across scrapes = "
          "the ES watch loop is DEAD (alarm on rate==0), same meaning the vanished heartbeat line had. This is the "
          "liveness carrier.",
          "# TYPE jaxo_es_watch_ticks_total counter",
          "jaxo_es_watch_ticks_total{service=\"vumo-engine\"} 0",
          "# HELP jaxo_es_atoms Current recognized ES atom-loop count. STATE, not liveness: legitimately constant "
          "while the canvas is quiet — never alarm on this being static.",
          "# TYPE jaxo_es_atoms gauge",
          "jaxo_es_atoms{service=\"vumo-engine\"} 0",
          "# HELP jaxo_es_partials Current recognized ES partial count. STATE, not liveness (see jaxo_es_atoms).",
          "# TYPE jaxo_es_partials gauge",
          "jaxo_es_partials{service=\"vumo-engine\"} 0",
      }));
}

TEST(EsRecognitionMetrics, GaugesHoldTheLatestRecognitionAndTheCounterOnlyGrows) {
  EsWatchFigures figures;
  bump_es_watch_ticks(figures);
  set_es_topology_gauges(figures, 2, 3);
  bump_es_watch_ticks(figures);
  set_es_topology_gauges(figures, 0, 1);
  set_es_topology_gauges(figures, 2, 3);
  auto lines = lines_of(render_es_topology_metrics("s", figures));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[2], "jaxo_es_watch_ticks_total{service=\"s\"} 2");
  EXPECT_EQ(lines[5], "jaxo_es_atoms{service=\"s\"} 2");
  EXPECT_EQ(lines[8], "jaxo_es_partials{service=\"s\"} 3");
}

// Whatever the service name, the text stays valid exposition: the label value
// is escaped like the process metrics' label.
TEST(EsRecognitionMetrics, ServiceLabelIsEscapedAndTheTextParses) {
  EsWatchFigures figures;
  const std::string text = render_es_topology_metrics("a\"b\\c\nd", figures);
  EXPECT_NE(text.find(R"(jaxo_es_atoms{service="a\"b\\c\nd"} 0)"
                      "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(lines_of(text).size(), 9u);
  const std::filesystem::path promtool = "/usr/bin/promtool";
  if (!std::filesystem::exists(promtool)) GTEST_SKIP() << "promtool is not installed";
  vumo::testing::TempDir dir;
  const auto file = dir.path() / "metrics.txt";
  std::ofstream(file, std::ios::binary) << text;
  const std::string cmd = promtool.string() + " check metrics < " + file.string() + " > /dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << text;
}

}  // namespace
}  // namespace vumo::core::es
