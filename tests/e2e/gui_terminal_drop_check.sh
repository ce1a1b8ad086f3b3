#!/bin/bash
# Files dropped on a hosted terminal agent in the windowed client, under a
# virtual X server: the operator selects an agent whose Claude Code history
# lies on this machine and the client asks the engine to start it (the
# "claude" it runs is the test tree's fake agent, first on the agent's
# PATH); files then dropped on the agent's tile, and on its open terminal
# panel, are typed into its terminal as paths and put nothing on the board.
# The drops come through the window's own drop handling (XDND). Exits 77
# (skipped) when a tool it needs is not installed.
set -u
gui=$1
engine=$2
board=$3
helper=$4
fake_agent=$(cd "$(dirname "$0")" && pwd)/fake_agent.py

tools="xdotool curl python3 import convert"
. "$(dirname "$0")/xvfb_support.sh"

key=terminal-drop-check-admin-key-0123456789
start_engine "$engine" "$key" "$board"
node_count() {
  curl -s -H "Authorization: Bearer $key" "$base/api/v1/nodes" |
    /usr/bin/python3 -c 'import json,sys; print(len(json.load(sys.stdin)["nodes"]))'
}
[ "$(node_count)" = 2 ] || fail "the engine's board does not hold the two agents"

# "claude" is the fake agent; Alpha's working directory has a transcript
# from an earlier run; resuming on connect is off, so only the selection
# can start it.
mkdir -p "$work/home/.local/bin"
ln -s "$fake_agent" "$work/home/.local/bin/claude"
workspace="$work/data/agents/agent-a"
history="$work/home/.claude/projects/$(/usr/bin/python3 -c 'import re,sys; print(re.sub(r"[^A-Za-z0-9]", "-", sys.argv[1]))' "$workspace")"
mkdir -p "$history"
echo '{"type":"summary"}' >"$history/earlier.jsonl"
echo 'auto_resume_hosted = false' >"$work/data/ui_config.toml"

start_board_client "$gui" "$work/gui.log"
arrived() { grep -q '\[NET\] node arrived: .*Alpha' "$work/gui.log"; }
until_true arrived || fail "the board did not reach the client"
focus_settled

# Alpha covers cells (2, 3) to (4, 5): the camera starts at (120, 120), 64
# points a cell, below the 36-point top bar.
alpha_x=312
alpha_y=412
xdotool mousemove --window "$window" "$alpha_x" "$alpha_y" click 1
asked() { grep -q '\[gui\] AUTO-START agent-a on select' "$work/gui.log"; }
until_true asked || fail "selecting Alpha asked for no start"
spawned() { [ -f "$workspace/fake-agent.in" ]; }
until_true spawned || fail "the engine's start did not spawn Alpha in $workspace"
grep -q -- '--continue' "$workspace/fake-agent.args" || fail "Alpha was not resumed: $(cat "$workspace/fake-agent.args")"

typed() { grep -qF -- "$1 " "$workspace/fake-agent.in"; }
drop_line() { [ "$(grep -c "\[DROP\] 1 file(s) → agent agent-a's terminal" "$work/gui.log")" -ge "$1" ]; }

# On the tile.
echo "notes for the tile" >"$work/tile notes.txt"
"$helper" drop "$window" "$alpha_x" "$alpha_y" "$work/tile notes.txt" || fail "the drop on the tile did not go through"
until_true drop_line 1 || fail "the drop on Alpha's tile did not go to its terminal"
until_true typed "$work/tile notes.txt" || fail "the tile drop's path did not reach Alpha's terminal"

# On the terminal panel, over empty board cells behind it.
panel_x=900
panel_y=300
# The panel has drawn Alpha's terminal since the start: its fill shows at
# its right edge.
wait_pixel 1260 650 "srgb(10,11,15)" || fail "no side panel to drop on"
echo "notes for the panel" >"$work/panel.md"
"$helper" drop "$window" "$panel_x" "$panel_y" "$work/panel.md" || fail "the drop on the panel did not go through"
until_true drop_line 2 || fail "the drop on Alpha's terminal panel did not go to its terminal"
until_true typed "$work/panel.md" || fail "the panel drop's path did not reach Alpha's terminal"

# An observation window: a node from the drops is not to come.
sleep 1
[ "$(node_count)" = 2 ] || fail "a drop put a node on the board (nodes: $(node_count))"
stop_gui
echo "OK: selecting Alpha started it with its history; drops on its tile and on its terminal panel reached its terminal"
