#pragma once
// WAT guests for the script tests: a bump allocator, a packer and the reply
// texts at fixed addresses, around the functions a test writes.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts::test {

// Replies the guests can return, stored from address 0 upwards.
inline constexpr std::string_view kOkDone = R"({"ok":true,"output":"done"})";
inline constexpr std::string_view kNotDone = R"({"ok":false,"error":"not done"})";

// The escaped WAT string of `text`.
inline std::string wat_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) out += fmt::format("\\{:02x}", c);
  return out + "\"";
}

// (call $pack (i32.const ptr) (i32.const len)) for the reply at index 0 or 1.
inline std::string reply_expr(int which) {
  const size_t ptr = which == 0 ? 0 : kOkDone.size();
  const size_t len = which == 0 ? kOkDone.size() : kNotDone.size();
  return fmt::format("(call $pack (i32.const {}) (i32.const {}))", ptr, len);
}
inline std::string ok_done() { return reply_expr(0); }
inline std::string not_done() { return reply_expr(1); }

// A module with `imports` first, then memory (pages), alloc, $pack, the two
// replies, and `funcs`.
inline std::string guest(std::string_view imports, std::string_view funcs, int pages = 1) {
  return fmt::format(R"((module
  {}
  (memory (export "memory") {})
  (global $heap (mut i32) (i32.const 4096))
  (data (i32.const 0) {})
  (data (i32.const {}) {})
  (func $alloc (export "alloc") (param $n i32) (result i32)
    (local $p i32)
    (local.set $p (global.get $heap))
    (global.set $heap (i32.add (global.get $heap) (local.get $n)))
    (local.get $p))
  (func $pack (param $p i32) (param $l i32) (result i64)
    (i64.or (i64.shl (i64.extend_i32_u (local.get $p)) (i64.const 32)) (i64.extend_i32_u (local.get $l))))
  {}))",
                     imports, pages, wat_string(kOkDone), kOkDone.size(), wat_string(kNotDone), funcs);
}

// `run` with the usual parameters and `body` (which must leave an i64).
inline std::string run_func(std::string_view body, std::string_view locals = "") {
  return fmt::format(
      R"((func (export "run") (param $a i32) (param $al i32) (param $in i32) (param $n i32) (result i64) {}
    {}))",
      locals, body);
}

inline wasm::Module compile_guest(const wasm::Engine& engine, std::string_view wat) {
  auto bytes = wasm::wat_to_wasm(wat);
  EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error()) << "\n" << wat;
  if (!bytes.ok()) return {};
  auto module = engine.compile(*bytes);
  EXPECT_TRUE(module.ok()) << (module.ok() ? "" : module.error());
  return module.ok() ? *module : wasm::Module{};
}

}  // namespace vumo::runtime::scripts::test
