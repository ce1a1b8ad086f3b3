#pragma once
// The two assemblies of the client's application, windowed and headless,
// each ending with its start line, and the error handler both run under.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "vumo/base/log.hpp"
#include "vumo/base/result.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/gui/app/run_modes.hpp"

namespace vumo::gui::app {

// The network tick and the headless frame period: 64 Hz.
inline constexpr std::chrono::microseconds kNetworkTick{15625};

// A protocol mismatch is written as "[swarm] PROTOCOL MISMATCH: {} —
// refusing to sync with this engine (it runs a different protocol revision)"
// and left in `world`'s ProtocolMismatch for the connection systems; the run
// goes on. Any other error of a
// system, run condition or command is fatal: its message, then an abort.
ecs::ErrorHandler client_error_handler(ecs::World& world);

// Headless: a 64 Hz loop, the client plugin and the one run; never touches
// the window system. Writes the run's start line.
void assemble_headless(ecs::App& app, const HeadlessRun& run, const base::Log& log);

// Windowed: the "JAXO" window, the client plugin, the interface resources
// and systems, the draw chain. Fails when no window can be opened.
base::Result<void> assemble_windowed(ecs::App& app, const base::Log& log);

// The windowed client's drawing in PostUpdate, one after the other: the top
// bar, the update banner, the side panel (panels::add_side_panel adds it),
// the bottom chrome, the canvas, then billing, the publish status, the
// organisation windows, the blueprint panel and the sign-in window.
void add_draw_chain(ecs::App& app);

}  // namespace vumo::gui::app
