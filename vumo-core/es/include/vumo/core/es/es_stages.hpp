#pragma once
// The configured stages of a workflow topology: the loader that carries belt
// A's head through its body onto belt B, the terminal mover that seals belt
// B's packages into the chest, and the drain that puts packages into its
// artifact store. The step runs them each millisecond (es_advance.hpp); the
// world topology configures none of them.
//
//   register_script_body(engine, "upper", [](const Envelope& e) -> Result<json, ScriptFailure> {
//     return json(to_upper(e.payload.get<std::string>()));
//   });
//
// Promises:
//   - A loader works on one package at a time, under a lease it renews every
//     third of its length; the body's answer becomes one child on belt B, a
//     failed attempt waits min(base * factor^(attempt-1), cap) before the
//     next, and a package that runs out of attempts (or fails permanently)
//     becomes a tombstone. A package whose lease lapsed is orphaned, never
//     committed or tombstoned.
//   - The mover seals a package into the chest once: one whose ikey the
//     chest already holds is acknowledged ("mover.dedup") and not sealed.
//   - Lease ids ("LL<n>", "ML<n>", "L<n>") count the Lease records ever
//     folded for their belt, so none repeats.
//   - A body that throws fails its attempt ("body panicked (caught)"); the
//     step goes on.
#include <string>

#include "vumo/core/es/es_engine.hpp"

namespace vumo::core::es {

// Makes `body` the script body named `name`; a later one replaces it.
void register_script_body(EsEngine& engine, std::string name, ScriptBodyFn body);

}  // namespace vumo::core::es
