#pragma once
// How often the engine's snapshot writer may write snapshot.toml.

#include <chrono>
#include <optional>

#include "vumo/engine/startup/webhook_settings.hpp"

namespace vumo::engine::startup {

// VUMO_SNAPSHOT_INTERVAL_MS: the least time between two snapshot writes, a
// whole number of milliseconds from 0 (0: every checkpoint is written as
// soon as the writer is free), blanks around it allowed; default
// board::kDefaultSnapshotInterval. Anything else falls back to the default
// with a warning line.
struct SnapshotInterval {
  std::chrono::milliseconds interval;
  std::optional<SettingLine> line;
};
SnapshotInterval resolve_snapshot_interval(const EnvLookup& env);

}  // namespace vumo::engine::startup
