#!/usr/bin/env bash
# The windowed client's CPU at rest, under a virtual X server with software
# GL (LIBGL_ALWAYS_SOFTWARE=1): on an idle board of ten nodes (a real engine
# started from bench/gui_idle_board.toml), during a pan of that board (the
# button held on empty canvas, the pointer moving), and on the sign-in view.
# Each state is measured over SECONDS from /proc (user + system time of the
# whole process); the client logs how many frames it drew each second
# (VUMO_FRAME_STATS=1), so the pan's frame rate is printed beside its CPU.
#
#   bench/gui_idle_cpu.sh [-s SECONDS] [GUI ENGINE]
#
# Prints one line per state: CPU seconds, the share of one core, the ratio
# to the pan, and frames drawn per second.
set -u
seconds=10
while getopts "s:" opt; do
  case $opt in
    s) seconds=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
here=$(cd "$(dirname "$0")" && pwd)
gui=$(realpath "${1:-build/default/bin/vumo-gui}")
engine=$(realpath "${2:-build/default/bin/vumo-engine}")

tools="xdotool curl python3 import convert"
. "$here/../tests/e2e/xvfb_support.sh"
cd "$work"

tick=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
drew_lines() { grep -c '\[gui\] frames: drew' "$1"; }
# measure <pid> <log>: CPU seconds over $seconds and the mean frames drawn
# per second in the stats lines logged meanwhile.
measure() {
  local c0 c1 l0
  l0=$(wc -l <"$2")
  c0=$(cpu_ticks "$1")
  sleep "$seconds"
  c1=$(cpu_ticks "$1")
  local fps
  fps=$(tail -n +"$((l0 + 1))" "$2" | awk '/\[gui\] frames: drew/ {
      for (i = 1; i < NF; ++i) { if ($i == "drew") d += $(i + 1); if ($i == "in") t += $(i + 1) } }
    END { printf "%.1f", (t > 0 ? d / t : 0) }')
  echo "$(((c1 - c0))) $fps"
}
report() {  # report <state> <ticks> <fps> <pan ticks>
  awk -v s="$1" -v c="$2" -v f="$3" -v p="$4" -v t="$tick" -v n="$seconds" '
    BEGIN { printf "%-12s %6.2f CPU s over %d s  %6.1f %% of a core  %6.3f x the pan  %5.1f frames drawn/s\n",
                   s, c / t, n, 100 * c / t / n, (p > 0 ? c / p : 0), f }'
}
start_gui() {  # start_gui <log> <env...>
  local log=$1
  shift
  env -u WAYLAND_DISPLAY -u JAXO_ROUTER_URL -u VUMO_SWARMS_FILE -u VUMO_UPDATE_URL -u VUMO_SKIP_LOGIN \
    JAXO_DATA_DIR="$work/data" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/home/.state" \
    LIBGL_ALWAYS_SOFTWARE=1 VUMO_FRAME_STATS=1 "$@" "$gui" >"$log" 2>&1 &
  gui_pid=$!
}

key=gui-idle-bench-admin-key-0123456789
start_engine "$engine" "$key" "$here/gui_idle_board.toml"
start_gui "$work/board.log" VUMO_SKIP_LOGIN=1 VUMO_CONNECT_URL="$base" VUMO_API_KEY="$key"
until_true find_window || fail "no window named JAXO"
has_board() { grep -q '\[NET\] catalog received' "$work/board.log" && [ "$(drew_lines "$work/board.log")" -ge 3 ]; }
until_true has_board || fail "the client got no board"
xdotool mousemove --sync 1200 150
sleep 2
read -r board board_fps < <(measure "$gui_pid" "$work/board.log")

# The pan: the button held on empty canvas while the pointer sweeps.
xdotool mousemove --sync 900 500 mousedown 1
# One xdotool for the whole sweep: a process per step could not keep up.
steps=$((seconds * 250 + 250))
awk -v n="$steps" 'BEGIN { for (i = 0; i < n; ++i) printf "mousemove 900 %d sleep 0.004 ", 450 + (i * 7) % 100 }' |
  xargs xdotool &
sweep=$!
sleep 0.5
read -r pan pan_fps < <(measure "$gui_pid" "$work/board.log")
wait "$sweep"
xdotool mouseup 1
stop_gui

start_gui "$work/signin.log" JAXO_AUTH_BASE="http://127.0.0.1:9/"
until_true find_window || fail "no window named JAXO"
until_true layer_shown || fail "the sign-in view does not show"
sleep 2
read -r signin signin_fps < <(measure "$gui_pid" "$work/signin.log")
stop_gui

report "idle board" "$board" "$board_fps" "$pan"
report "pan" "$pan" "$pan_fps" "$pan"
report "sign-in" "$signin" "$signin_fps" "$pan"
