#pragma once
// The self-check modes' drivers. Each install_* adds the mode's probe
// resource and its driver to a windowless app; the watchdog, where the mode
// has one, comes from the run table (add_watchdog).
//
// Every driver follows one pattern: its state names the condition it waits
// for, read from the replicated board of the frame (never from what it
// sent); when the condition holds it sends the next commands, prints its
// line and moves on in the same frame. Where it picks one node out of many
// it takes the smallest NodeId, byte-wise.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vumo/ecs/app.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::selfcheck {

void install_plain(ecs::App& app);        // --headless
void install_cmd(ecs::App& app);          // --headless-cmd
void install_belts(ecs::App& app);        // --headless-belts
void install_config(ecs::App& app);       // --headless-config
void install_fire(ecs::App& app);         // --headless-fire
void install_undo(ecs::App& app);         // --headless-undo
void install_undo_b(ecs::App& app);       // --headless-undo-b
void install_chain(ecs::App& app);        // --headless-chain
void install_chain_verify(ecs::App& app); // --headless-chain-verify

// The id the cmd mode places: the process id rotated left by 16 bits,
// exclusive-or 0x7B7B5EED, as 8 lowercase hexadecimal digits.
std::string cmd_placed_id(uint32_t pid);
// The five belt ids of the belts mode: "belt-line-<i>-<pid as 8 hex>".
std::vector<std::string> belt_ids(uint32_t pid);
// The clockwise successor, Down for none.
protocol::Direction clockwise_after(std::optional<protocol::Direction> d);
// Rust-style debug forms used in the config mode's lines.
std::string debug_text(std::string_view s);
std::string debug_trigger(const protocol::TriggerConfig& config);

// The end state the chain drive leaves and the verify run checks.
bool chain_end_state(ecs::World& world);

}  // namespace vumo::gui::selfcheck
