#pragma once
// A WebAssembly text guest for the script tests: exported memory, a bump
// alloc from 4096, $pack, a byte copier, $out (answers
// {"ok":true,"output":"<bytes>"}: plain bytes only, nothing is escaped) and
// $log_reply (logs an import's packed reply through "vumo" "log"), around the
// imports, extra definitions and `run` body a test gives.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace vumo::testing {

struct OutputGuest {
  std::string_view imports;  // besides "vumo" "log"
  std::string_view body;     // of run (a $a $al $in $n) -> i64
  std::string_view locals = "";
  std::string_view extra = "";  // more data or functions
  int pages = 1;
  bool export_memory = true;
};

inline std::string output_guest(const OutputGuest& g) {
  return fmt::format(R"((module
  (import "vumo" "log" (func $log (param i32 i32)))
  {}
  (memory {} {})
  (global $heap (mut i32) (i32.const 4096))
  (data (i32.const 1024) "{{\"ok\":true,\"output\":\"")
  (data (i32.const 1100) "\"}}")
  (func $alloc (export "alloc") (param $n i32) (result i32)
    (local $p i32)
    (local.set $p (global.get $heap))
    (global.set $heap (i32.add (global.get $heap) (local.get $n)))
    (local.get $p))
  (func $pack (param $p i32) (param $l i32) (result i64)
    (i64.or (i64.shl (i64.extend_i32_u (local.get $p)) (i64.const 32)) (i64.extend_i32_u (local.get $l))))
  (func $copy (param $d i32) (param $s i32) (param $n i32)
    (block $done (loop $next
      (br_if $done (i32.eqz (local.get $n)))
      (i32.store8 (local.get $d) (i32.load8_u (local.get $s)))
      (local.set $d (i32.add (local.get $d) (i32.const 1)))
      (local.set $s (i32.add (local.get $s) (i32.const 1)))
      (local.set $n (i32.sub (local.get $n) (i32.const 1)))
      (br $next))))
  (func $out (param $s i32) (param $n i32) (result i64)
    (local $p i32)
    (local.set $p (call $alloc (i32.add (local.get $n) (i32.const 23))))
    (call $copy (local.get $p) (i32.const 1024) (i32.const 21))
    (call $copy (i32.add (local.get $p) (i32.const 21)) (local.get $s) (local.get $n))
    (call $copy (i32.add (i32.add (local.get $p) (i32.const 21)) (local.get $n)) (i32.const 1100) (i32.const 2))
    (call $pack (local.get $p) (i32.add (local.get $n) (i32.const 23))))
  (func $log_reply (param $r i64)
    (call $log (i32.wrap_i64 (i64.shr_u (local.get $r) (i64.const 32))) (i32.wrap_i64 (local.get $r))))
  {}
  (func (export "run") (param $a i32) (param $al i32) (param $in i32) (param $n i32) (result i64) {}
    {})))",
                     g.imports, g.export_memory ? R"((export "memory"))" : "", g.pages, g.extra, g.locals, g.body);
}

}  // namespace vumo::testing
