#pragma once
// transcript-checkpoints.json as the transcript forwarder writes it: one
// pretty-printed object (two spaces a level) mapping the forwarder's keys to
// Checkpoint records {"file", "offset"}.

#include <string>

#include "vumo/base/result.hpp"
#include "vumo/gui/common/client_records.hpp"

namespace vumo::gui::panels {

// Appends `record` as an object at nesting `depth` (the opening brace where
// the writer stands, members one level deeper). Fails with "path contains
// invalid UTF-8 characters" for a path that is not UTF-8, appending nothing.
base::Result<void> serialize_transcript_checkpoint(const common::Checkpoint& record, std::string& out, int depth);

// The whole file's text; "{}" for an empty map. Fails as above for any entry.
base::Result<std::string> transcript_checkpoints_text(const common::CheckpointMap& map);

}  // namespace vumo::gui::panels
