#pragma once
// The wiring checks: the kind the engine gives a wire from the nodes it
// joins (agent to agent Comms, agent to data DataAccess, context to context
// Relation), what a kind lets through (a prompt travels a Comms wire, never
// DataAccess wires alone), that kinds survive a restart of the engine, and
// how a data node waiting in the tray is placed exactly once.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/ecs/app.hpp"
#include "vumo/gui/common/client_log.hpp"
#include "vumo/net/messages.hpp"

namespace vumo::gui::selfcheck {

void install_kg3_wire(ecs::App& app);         // --headless-kg3-wire
void install_kg3_tray(ecs::App& app);         // --headless-kg3-tray
void install_kg3_verify(ecs::App& app);       // --headless-kg3-verify
void install_wire_embed(ecs::App& app);       // --headless-wire-embed
void install_wirekind(ecs::App& app);         // --headless-wirekind
void install_wirekind_unwire(ecs::App& app);  // --headless-wirekind-unwire
void install_wirekind_verify(ecs::App& app);  // --headless-wirekind-verify

// VUMO_KG3_COUNT as an unsigned 64-bit decimal: one leading "+" allowed,
// digits only, no overflow; anything else is no expected count.
std::optional<uint64_t> parse_kg3_count(const std::optional<std::string>& text);

// Some line holds "REJECT", "PlaceMaterialized" and "not awaiting
// placement", anywhere and in any order.
bool tray_rejection_logged(const std::deque<common::ClientLogEntry>& lines);

// "Some(12)" / "None".
std::string optional_count(const std::optional<uint64_t>& count);

// Whether `d` proves the comms route: to agent-b, an envelope from "Alpha"
// whose body is "comms-probe".
bool comms_probe_delivered(const net::PromptDelivery& d);

}  // namespace vumo::gui::selfcheck
