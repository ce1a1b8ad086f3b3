#pragma once
// Small conversions and tests the start-up and the canvas share: one model
// catalogue entry, a wire's end points and colour, two canvas entry tests,
// the belt lookup of the belts self-check and the microphone status names.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vumo/ecs/world.hpp"

namespace vumo::gui::common {

// One entry of the model catalogue: the id and the label shown for it.
struct ModelOption {
  std::string id;
  std::string label;
  bool operator==(const ModelOption&) const = default;
};

// One element of the router's "models" array: a text "id" is required; a
// text "label" is shown (else the id), followed by " · default" when
// "default" is exactly true.
std::optional<ModelOption> model_option_from_json(const nlohmann::json& element);

// The record the canvas builds per node each frame. An excluded entry never
// passes a test below and is never a wire end.
struct CanvasNodeEntry {
  std::string name;
  int32_t x = 0, y = 0;
  int32_t width = 0, height = 0;
  bool pipe = false;      // kind Pipe
  bool flow = false;      // kind Pipe, Loop, Belt or Loader
  bool excluded = false;
};

// A wire as the canvas draws it: end node names and kind 0, 1 or 2.
struct CanvasWireEntry {
  std::string from;
  std::string to;
  uint8_t kind = 0;
};

struct Rgba8 {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba8&) const = default;
};

// Colour of a wire kind; kinds past 2 take kind 2's.
Rgba8 wire_colour(uint8_t kind);

struct WireSegment {
  std::array<float, 2> from{};  // grid units, centre of the end node
  std::array<float, 2> to{};
  Rgba8 colour;
};

// Both ends found (first non-excluded entry of each name): centre to centre.
std::optional<WireSegment> wire_segment(std::span<const CanvasNodeEntry> nodes, const CanvasWireEntry& wire);

struct NameFilter {
  bool on = false;
  std::set<std::string, std::less<>> names;
};

// A non-excluded pipe when the filter is off or empty or does not name it.
bool pipe_entry_outside_filter(const NameFilter& filter, const CanvasNodeEntry& entry);
// A non-excluded flow entry whose name is in a non-empty set.
bool flow_entry_in_set(const std::set<std::string, std::less<>>& names, const CanvasNodeEntry& entry);

// True when some replicated node carries exactly `name` and the kind Belt.
bool belt_named(std::string_view name, ecs::World& world);

// The name of the first replicated node (storage order) whose id is `id`.
std::optional<std::string> node_name_for_id(ecs::World& world, std::string_view id);

enum class MicPermission : uint8_t { NotDetermined, Restricted, Denied, Authorized };
// "NotDetermined", "Restricted", "Denied", "Authorized".
std::string_view mic_permission_text(MicPermission status);

}  // namespace vumo::gui::common
