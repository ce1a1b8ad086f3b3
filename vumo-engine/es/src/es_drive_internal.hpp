#pragma once
// Shared between the drive's step files.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "vumo/base/oneshot.hpp"
#include "vumo/engine/es/es_drive.hpp"
#include "vumo/runtime/board_requests.hpp"

namespace vumo::engine::es {

// API fire replies kept from step 18 until step 19 has tried the fire: keyed
// by the index of the fire's TriggerFired entry.
struct PendingApiFires {
  std::map<size_t, base::ReplySender<runtime::ApiLoopFireReply>> replies;
};

// The census tiles of one kind, sorted by id (byte order).
std::vector<const EsTile*> tiles_of_kind(const std::vector<EsTile>& census, EsTileKind kind);

}  // namespace vumo::engine::es
