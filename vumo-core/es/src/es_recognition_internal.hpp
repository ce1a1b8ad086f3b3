#pragma once
// The recognition with its one tuning knob exposed, for tests.
#include <cstdint>
#include <vector>

#include "vumo/core/es/es_recognition.hpp"

namespace vumo::core::es {

// Rectangles and neighbour regions of up to this many cells are looked at
// cell by cell (hash lookups); larger ones geometrically.
inline constexpr int64_t kRecognitionCellLimit = 256;

// recognize_topology with another limit; 0 takes every rectangle
// geometrically. The result is the same for every limit.
RecognizedTopology recognize_topology_with_cell_limit(const std::vector<TopologyNode>& nodes, int64_t cell_limit);

}  // namespace vumo::core::es
