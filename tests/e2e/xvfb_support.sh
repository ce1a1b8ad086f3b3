# Shared by the windowed checks (sourced): a virtual X server of its own, a
# work folder, polling, and failure with the logs. The caller sets `tools`
# (the programs it needs besides Xvfb) before sourcing; the check exits 77
# (skipped) when one is missing.
for tool in Xvfb $tools; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/setup installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid=""
stub_pid=""
gui_pid=""
cleanup() {
  for p in $gui_pid $stub_pid $xvfb_pid; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log; do echo "--- $f"; tail -n 40 "$f"; done
  exit 1
}
# Polls `$@` every 0.2 s for up to $wait_s seconds.
wait_s=20
until_true() {
  local end=$((SECONDS + wait_s))
  while ! "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}

# The server takes the first display number nobody holds and tells it on
# fd 3, so tests that run at the same time never share a display.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
until_true test -s "$work/display" || fail "Xvfb did not start"
display=$(head -n 1 "$work/display")
until_true test -e "/tmp/.X11-unix/X$display" || fail "Xvfb did not open display :$display"
export DISPLAY=":$display"

mkdir -p "$work/data" "$work/home" "$work/run"
chmod 700 "$work/run"

window=""
find_window() { window=$(xdotool search --name '^JAXO$' 2>/dev/null | head -n 1); [ -n "$window" ]; }
