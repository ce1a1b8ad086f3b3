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
#include <string_view>
#include <vector>

#include "vumo/ecs/app.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::selfcheck {

void install_plain(ecs::App& app);         // --headless
void install_cmd(ecs::App& app);           // --headless-cmd
void install_belts(ecs::App& app);         // --headless-belts
void install_config(ecs::App& app);        // --headless-config
void install_fire(ecs::App& app);          // --headless-fire
void install_undo(ecs::App& app);          // --headless-undo
void install_undo_b(ecs::App& app);        // --headless-undo-b
void install_chain(ecs::App& app);         // --headless-chain
void install_chain_verify(ecs::App& app);  // --headless-chain-verify
void install_pty(ecs::App& app);           // --headless-pty
void install_prompt(ecs::App& app);        // --headless-prompt
void install_promptsize(ecs::App& app);    // --headless-promptsize
void install_ctx(ecs::App& app);           // --headless-ctx
void install_invoke(ecs::App& app);        // --headless-invoke
void install_script(ecs::App& app);        // --headless-script
void install_trigger(ecs::App& app);       // --headless-trigger
void install_activity(ecs::App& app);      // --headless-activity
void install_spectate(ecs::App& app);      // --headless-spectate
// --headless-host: a HostDriver already in the world is kept, else it comes
// from the environment.
void install_host(ecs::App& app);

// The id the cmd mode places: the process id rotated left by 16 bits,
// exclusive-or 0x7B7B5EED, as 8 lowercase hexadecimal digits.
std::string cmd_placed_id(uint32_t pid);
// The five belt ids of the belts mode: "belt-line-<i>-<pid as 8 hex>".
std::vector<std::string> belt_ids(uint32_t pid);
// The clockwise successor, Down for none.
protocol::Direction clockwise_after(std::optional<protocol::Direction> d);
// Rust-style debug forms used in the config mode's lines.
std::string debug_text(std::string_view s);
// ["a", "b"]
std::string debug_list(const std::vector<std::string>& items);
// PromptDelivery { to_agent_id: "a1", from: "loader", content: "...", ... }
std::string debug_delivery(const net::PromptDelivery& d);
std::string debug_trigger(const protocol::TriggerConfig& config);

// The ScriptResult of the first node with `id`.
std::optional<protocol::ScriptResult> find_script_result(ecs::World& world, std::string_view id);
// A script's refusal names a wire, in any letter case.
bool denial_names_a_wire(std::string_view output);

// World resource of the headless agent host.
struct HostDriver {
  enum class State : uint8_t { PickTarget, Gate, AwaitReady, Done };
  State state = State::PickTarget;
  std::string agent;                      // from Gate on
  std::optional<std::string> target;      // VUMO_HOST_AGENT, set and not empty
  std::optional<std::string> start_file;  // VUMO_HOST_START_FILE, set and not empty
  bool no_start = false;                  // VUMO_HOST_NO_START is exactly "1"
  bool gate_noted = false;                // the refused start file was reported
};
HostDriver host_driver_from_env();

// The end state the chain drive leaves and the verify run checks.
bool chain_end_state(ecs::World& world);

}  // namespace vumo::gui::selfcheck
