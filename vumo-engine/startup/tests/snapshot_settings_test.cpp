// How often the snapshot writer may write, over a fake environment.

#include "vumo/engine/startup/snapshot_settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vumo::engine::startup {
namespace {

TEST(SnapshotSettings, IntervalValuesAndFallback) {
  const struct {
    const char* name;
    std::optional<std::string> value;
    long want_ms;
    bool warns;
  } cases[] = {
      {"unset", std::nullopt, 500, false},
      {"zero writes every checkpoint", "0", 0, false},
      {"blanks allowed", " 2000 ", 2000, false},
      {"empty", "", 500, true},
      {"negative", "-5", 500, true},
      {"fraction", "1.5", 500, true},
      {"trailing text", "100ms", 500, true},
      {"beyond 32 bits", "99999999999", 500, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = resolve_snapshot_interval([&](std::string_view name) -> std::optional<std::string> {
      return name == "VUMO_SNAPSHOT_INTERVAL_MS" ? c.value : std::nullopt;
    });
    EXPECT_EQ(got.interval.count(), c.want_ms);
    ASSERT_EQ(got.line.has_value(), c.warns);
    if (c.warns) {
      EXPECT_EQ(got.line->level, LogLevel::kWarning);
      EXPECT_EQ(got.line->text, "[engine] VUMO_SNAPSHOT_INTERVAL_MS '" + *c.value +
                                    "' is not a whole number of milliseconds; using 500");
    }
  }
}

}  // namespace
}  // namespace vumo::engine::startup
