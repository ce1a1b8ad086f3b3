#!/bin/bash
# The chrome views in the client's window under a virtual X server, drawn by
# the gallery program from hand-built data, read back at probe points of a
# screenshot: the log window's 30 lines in their tag colours, the help
# card's fill, border and key column, the incompatible update's amber banner
# with its warning, the graph's failed-load panel, and the tray of the
# built-in templates with its selected tile and wire legend. Exits 77
# (skipped) when a tool it needs is not installed.
set -u
gallery=$1

tools="import convert"
. "$(dirname "$0")/xvfb_support.sh"

HOME="$work/home" LIBGL_ALWAYS_SOFTWARE=1 "$gallery" >"$work/gallery.log" 2>&1 &
gui_pid=$!
until_true grep -q 'gallery: drawing' "$work/gallery.log" || fail "the gallery did not start"
wait_settled || fail "the gallery never held still"

# count <w>x<h>+<x>+<y> <r,g,b> [fuzz]: pixels of that colour (within 3 %,
# anti-aliased text edges drift) in the box.
count() {
  convert "$work/shot.png" -crop "$1" +repage -fuzz "${3:-3%}" -fill white -opaque "rgb($2)" -fill black +opaque white \
    -format '%[fx:round(mean*w*h)]' info:
}
# at <x> <y>: the pixel as "r,g,b".
at() { convert "$work/shot.png" -format "%[fx:round(255*p{$1,$2}.r)],%[fx:round(255*p{$1,$2}.g)],%[fx:round(255*p{$1,$2}.b)]" info:; }
near() {  # near <r,g,b> <r,g,b> <tolerance>
  local IFS=,; read -r a b c <<<"$1"; read -r x y z <<<"$2"
  local d=$(((a-x)*(a-x) > (b-y)*(b-y) ? (a-x)*(a-x) : (b-y)*(b-y)))
  d=$((d > (c-z)*(c-z) ? d : (c-z)*(c-z)))
  [ "$d" -le $(($3 * $3)) ]
}
expect_count() {  # expect_count <what> <box> <colour> <at least> [fuzz]
  local n; n=$(count "$2" "$3" "${5:-3%}")
  [ "$n" -ge "$4" ] || fail "$1: $n pixels of rgb($3) in $2, want at least $4"
  echo "  $1: $n"
}

# The log window: bottom-left, 448 x 150, 10 above the bottom.
log_box=448x150+12+640
expect_count "log WARN lines" $log_box 255,68,68 8
expect_count "log WIRE lines" $log_box 51,204,204 12
expect_count "log time stamps" $log_box 136,136,136 60

# The help card: 380 wide, 12 from the right, 56 from the top.
fill=$(at 892 700)
near "$fill" 17,17,17 3 || fail "help card fill is rgb($fill)"
border=$(at 888 400)
near "$border" 51,51,51 6 || fail "help card border is rgb($border)"
expect_count "help keys" 370x680+894+60 221,221,221 15
expect_count "help section titles" 370x680+894+60 122,142,168 20

# The update banner: top centre, amber for an incompatible version, with the warning.
expect_count "banner border" 624x56+308+4 180,121,26 600
expect_count "banner headline" 624x56+308+4 224,166,58 20
expect_count "banner warning" 624x56+308+4 200,200,200 20

# The graph's loading panel after a failure.
expect_count "graph failure title" 460x300+12+70 230,100,70 40
expect_count "graph detail" 460x300+12+70 153,153,153 30

# The tray: the selected first tile's fill, the three legend colours after the second row.
tray_box=864x116+12+400
expect_count "tray selected tile" $tray_box 26,10,10 1400 0.5%
expect_count "tray resting tiles" $tray_box 12,13,18 15000 0.5%
expect_count "legend COMMS" $tray_box 184,115,51 25
expect_count "legend DATA" $tray_box 0,229,143 40
expect_count "legend RELATION" $tray_box 74,158,255 25

echo "OK: the log window, help card, update banner, graph loading panel and tray read back from the screen"
