#!/bin/sh
# Builds and runs the decoder fuzzers with clang's libFuzzer (ASan + UBSan),
# one minute each by default:  vumo-net/fuzz/run.sh [seconds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${FUZZ_OUT:-/tmp/vumo-net-fuzz}
secs=${1:-60}
mkdir -p "$out"
srcs="$root/vumo-net/src/wire.cpp $root/vumo-net/src/cmd.cpp $root/vumo-net/src/record_json.cpp
      $root/vumo-core/src/events/strict_json.cpp $root/vumo-core/src/events/chain_event.cpp $root/vumo-net/src/cmd_json.cpp
      $root/vumo-net/src/undo_op.cpp $root/vumo-net/src/facts.cpp $root/vumo-net/src/trigger_json.cpp
      $root/vumo-net/src/movement.cpp $root/vumo-net/src/protocol.cpp $root/platform/net/src/registry.cpp"
incs="-I$root/vumo-core/include -I$root/vumo-net/include -I$root/vumo-protocol/include -I$root/platform/net/include -I$root/platform/base/include"
for target in wire_decode json_records; do
  clang++ -std=c++20 -O1 -g -ffp-contract=off -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    $incs "$here/${target}_fuzz.cpp" $srcs "$root/platform/base/src/encoding.cpp" "$root/platform/base/src/utf8.cpp" -lfmt -lcrypto -o "$out/$target"
  mkdir -p "$out/corpus-$target"
  "$out/$target" -max_total_time="$secs" -max_len=4096 -rss_limit_mb=2048 "$out/corpus-$target"
done
