#include "vumo/runtime/api/health.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace vumo::runtime::api {
namespace {

TEST(BootId, OneRandomIdPerProcessEvenUnderConcurrentFirstUse) {
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = boot_id(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_TRUE(std::regex_match(seen[0], std::regex("boot_[0-9a-f]{32}"))) << seen[0];
}

TEST(MetricsText, SixFamiliesInOrderWithTheServiceLabel) {
  EsWatchFigures figures;
  figures.ticks = 42;
  figures.partials = 3;
  const std::string text = render_metrics_text("vumo-engine", figures);
  std::vector<std::string> helps;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# HELP ", 0) == 0) helps.push_back(line.substr(7, line.find(' ', 7) - 7));
  }
  EXPECT_EQ(helps, (std::vector<std::string>{"jaxo_process_memory_bytes", "jaxo_process_peak_memory_bytes",
                                             "jaxo_process_cpu_seconds_total", "jaxo_es_watch_ticks_total",
                                             "jaxo_es_atoms", "jaxo_es_partials"}));
  EXPECT_NE(text.find("jaxo_es_watch_ticks_total{service=\"vumo-engine\"} 42\n"), std::string::npos) << text;
  EXPECT_NE(text.find("jaxo_es_atoms{service=\"vumo-engine\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("jaxo_es_partials{service=\"vumo-engine\"} 3\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace vumo::runtime::api
