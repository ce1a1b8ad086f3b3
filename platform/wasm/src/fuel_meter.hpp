#pragma once
// The fuel rewrite: a module whose every function entry and loop header first
// charges the instruction count of its block against a mutable i64 global
// (through a local copy, written back at every charge). When the counter holds
// less than the charge, what follows depends on the mode:
// - Refill: the block calls the host import kMeterModule.kMeterRefill
//   (current, need) -> new value, which hands out the next slice, never more
//   than INT64_MAX, or traps; the block then subtracts its charge.
// - Trap: the block stores the counter less its charge (a negative value)
//   in the global and traps (unreachable); the host, which handed the guest
//   its whole budget up front, reads the negative global as "all fuel
//   consumed". No call in the loop: compiled code keeps its registers.
//
// Blocks are straight-line code between loop headers, so a guest cannot run
// an unbounded number of instructions without passing a charge point.

#include <cstdint>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"

namespace vumo::wasm {

inline constexpr std::string_view kMeterModule = "vumo_meter";
inline constexpr std::string_view kMeterRefill = "refill";

struct MeteredModule {
  std::string wasm;          // the rewritten binary
  uint32_t fuel_global = 0;  // index of the fuel global in the global index space
};

enum class MeterMode : uint8_t { Refill, Trap };

// `wasm` must already be valid. Refuses a module that imports from kMeterModule
// or exports a name the rewrite uses. The fuel global is also exported, as
// detail::kFuelExport, for engines that reach globals only by export. Only
// the Refill mode adds the refill import.
base::Result<MeteredModule> meter_fuel(std::string_view wasm, MeterMode mode = MeterMode::Refill);

// The module's own memory becomes the import kMeterModule.memory with the same
// limits, so that the host creates it under the store's cap, and its start
// function becomes the export detail::kStartExport, so that the host runs it
// once the instance's exports exist (host functions called from it reach
// them). Refuses a module that already uses either name.
base::Result<std::string> prepare_for_host(std::string_view wasm);

}  // namespace vumo::wasm
