#!/usr/bin/env bash
# Runs every libFuzzer harness of a VUMO_FUZZ build for a while, one after the
# other (`make fuzz` calls it):
#
#   cmake/run_fuzzers.sh <build dir> [seconds per harness] [harness name regex]
#
# Each harness works on a copy of its checked-in seeds and crash inputs under
# <build dir>/fuzz-corpus/<name>/, kept between runs so coverage builds up;
# the checked-in folders are never written. A crash, leak, timeout or
# sanitizer report stops with the input saved under
# <build dir>/fuzz-artifacts/<name>/: copy it into the harness's regressions
# folder once the fault is fixed, so every test run replays it.
set -euo pipefail

build=${1:?build dir}
seconds=${2:-60}
only=${3:-}
list="$build/fuzzers.txt"
[ -s "$list" ] || { echo "[fuzz] no harness list at $list (configure with -DVUMO_FUZZ=ON)" >&2; exit 2; }

# A working corpus grows by what libFuzzer finds; past this many inputs it is
# merged down to the ones that add coverage.
max_inputs=2000
failed=()
while IFS=$'\t' read -r name bin seeds regressions args; do
  [ -n "$name" ] || continue
  if [ -n "$only" ] && ! [[ "$name" =~ $only ]]; then continue; fi
  work="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$work" "$artifacts"
  cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  [ -d "$regressions" ] && cp -n "$regressions"/* "$work"/ 2>/dev/null || true
  if [ "$(find "$work" -type f | wc -l)" -gt "$max_inputs" ]; then
    merged="$work.merged"
    rm -rf "$merged" && mkdir -p "$merged"
    "$bin" -merge=1 "$merged" "$work" >/dev/null 2>&1 && rm -rf "$work" && mv "$merged" "$work"
  fi
  echo "[fuzz] $name: ${seconds}s"
  touch "$artifacts/.started"
  # shellcheck disable=SC2086  # args is a list of libFuzzer options
  if "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" $args "$work" >"$build/fuzz-$name.log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/fuzz-$name.log" | tr '\n' ' ' | sed 's/^/[fuzz]   /'
    echo
  else
    echo "[fuzz] $name FAILED; log $build/fuzz-$name.log; input(s):" >&2
    find "$artifacts" -type f ! -name .started -newer "$artifacts/.started" >&2 || true
    grep -m1 -E 'ERROR:|runtime error:|==[0-9]+==' "$build/fuzz-$name.log" >&2 || tail -20 "$build/fuzz-$name.log" >&2
    failed+=("$name")
  fi
done <"$list"

if [ ${#failed[@]} -gt 0 ]; then
  echo "[fuzz] failed: ${failed[*]}" >&2
  exit 1
fi
echo "[fuzz] all clean"
