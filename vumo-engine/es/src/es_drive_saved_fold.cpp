// The world fold's state saved with each checkpoint, beside the snapshot,
// and read back when the fold opens so that only the chain's tail is folded.
#include <fmt/format.h>

#include <memory>
#include <system_error>
#include <utility>

#include "es_drive_internal.hpp"
#include "vumo/core/es/saved_fold.hpp"
#include "vumo/core/private_file.hpp"
#include "vumo/engine/board/checkpoint.hpp"
#include "vumo/engine/board/wire_mirror.hpp"

namespace vumo::engine::es {

namespace {

std::optional<std::filesystem::path> saved_fold_file(const ecs::World& w) {
  const auto* snap = w.get_resource<board::EngineSnapshot>();
  if (snap == nullptr || !snap->path) return std::nullopt;
  return core::es::saved_fold_path(*snap->path);
}

board::CompanionWrite capture_fold(const ecs::World& w, const std::filesystem::path& snapshot) {
  const auto* drive = w.get_resource<DriveState>();
  if (drive == nullptr || !drive->engine) return {};
  auto saved = core::es::save_fold(*drive->engine);
  if (!saved) return {};
  // Shared, so the write stays copyable however large the state is.
  auto state = std::make_shared<const core::es::SavedFold>(std::move(*saved));
  return [state, file = core::es::saved_fold_path(snapshot)](const LogFn& log) {
    auto text = core::es::encode_saved_fold(*state);
    if (!text) {
      board::report_persist_failure("ES fold state encode", file.string(), std::nullopt, text.error(), log);
      return;
    }
    if (auto written = core::write_private_file(file, *text); !written)
      board::report_persist_failure("ES fold state write", file.string(), std::nullopt, written.error(), log);
  };
}

}  // namespace

std::optional<core::es::SavedFold> load_saved_fold(ecs::World& w) {
  const auto file = saved_fold_file(w);
  if (!file) return std::nullopt;
  (void)core::remove_stale_temps(*file);
  std::error_code ec;
  if (!std::filesystem::exists(*file, ec)) return std::nullopt;
  auto text = core::read_text_file(*file);
  std::optional<std::string> refused;
  if (!text) {
    refused = text.error();
  } else if (auto saved = core::es::decode_saved_fold(*text); !saved) {
    refused = saved.error();
  } else {
    return std::move(*saved);
  }
  note_saved_fold_refused(w, *file, *refused);
  return std::nullopt;
}

void note_saved_fold_refused(ecs::World& w, const std::filesystem::path& file, const std::string& reason) {
  drive_log(w, LogLevel::kWarning,
            fmt::format("ES world fold: the state saved in {} is NOT used ({}) — folding the chain from the first line",
                        file.string(), reason));
}

std::optional<std::filesystem::path> saved_fold_location(const ecs::World& w) { return saved_fold_file(w); }

void save_fold_with_checkpoints(ecs::World& w) { w.insert_resource(board::CheckpointCompanion{capture_fold}); }

}  // namespace vumo::engine::es
