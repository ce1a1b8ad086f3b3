#!/bin/bash
# The organisation switcher in the client's window under a virtual X server:
# asked for through the swarm browser's request flag, its window shows at
# (8, 32) with its red outline; a click on its close control (the header
# row's right-most button) hides it again. Exits 77 (skipped) when a tool
# it needs is not installed.
set -u
gallery=$1

tools="xdotool import convert"
. "$(dirname "$0")/xvfb_support.sh"

VUMO_SWARMS_FILE="$work/swarms.toml" JAXO_DATA_DIR="$work/data" HOME="$work/home" LIBGL_ALWAYS_SOFTWARE=1 \
  "$gallery" >"$work/gallery.log" 2>&1 &
gui_pid=$!
until_true find_window || fail "no window named JAXO"

# count <w>x<h>+<x>+<y> <r,g,b>: pixels of that colour (within 8 %) in the box
# of the last screenshot.
count() {
  convert "$work/shot.png" -crop "$1" +repage -fuzz 8% -fill white -opaque "rgb($2)" -fill black +opaque white \
    -format '%[fx:round(mean*w*h)]' info:
}
# The top edge of the window's 1-unit outline, right of the header's widgets.
red_edge() { import -window root "$work/shot.png" 2>/dev/null && count 90x3+250+31 204,0,0; }
outlined() { [ "$(red_edge)" -ge 60 ]; }
hidden() { [ "$(red_edge)" -lt 10 ]; }

# A screen taken before the gallery says it opened the switcher has none.
before=$(red_edge)
if ! grep -q 'gallery: switcher open' "$work/gallery.log"; then
  [ "$before" -lt 10 ] || fail "the switcher shows before it is asked for"
fi
until_true grep -q 'gallery: switcher open' "$work/gallery.log" || fail "the switcher was never opened"
until_true outlined || fail "the open switcher's outline is not on the screen ($(red_edge) red pixels)"
hint=$(count 340x160+8+32 255,119,119)
[ "$hint" -ge 20 ] || fail "no sign-in hint in the window ($hint pixels)"

# The close control is the right-most button of the header row: walk the
# row from the window's right edge leftwards until a click closes it.
switcher_closed() { grep -q 'gallery: switcher closed' "$work/gallery.log"; }
for x in $(seq 336 -6 150); do
  xdotool mousemove --sync "$x" 52 click 1
  # A click on the close control is answered within this bound.
  wait_s=2 until_true switcher_closed && break
done
grep -q 'gallery: switcher closed' "$work/gallery.log" || fail "no click on the header closed the switcher"
until_true hidden || fail "the closed switcher is still on the screen"
echo "OK: the switcher opened on request, showed its outline and hint, and closed from its header"
