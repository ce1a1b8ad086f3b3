#!/usr/bin/python3
"""Writes a board of COUNT agent nodes (ids agent-0000.., names Agent 0..) to
PATH as the engine's snapshot.toml, for benchmarks that need agents to mint
capability tokens for. Nodes are 2x2 and laid out on a grid without overlap.
With WIRES, that many Comms wires too: agent i to agent i+k (k = 1, 2, ..
around the board), no wire twice.

    agent_board.py COUNT PATH [WIRES]
"""

import sys


def main():
    count, path = int(sys.argv[1]), sys.argv[2]
    wires = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    if wires > count * (count - 1):
        raise SystemExit(f"{count} agents hold at most {count * (count - 1)} wires")
    out = []
    for i in range(count):
        out.append("[[agents]]\n"
                   f'id = "agent-{i:04d}"\n'
                   f'name = "Agent {i}"\n'
                   f"gx = {(i % 50) * 3}\n"
                   f"gy = {(i // 50) * 3}\n"
                   "width = 2\nheight = 2\n"
                   'system_prompt = ""\nprojects = []\nhas_session = false\nlast_status = ""\n')
    for w in range(wires):
        k, i = w // count + 1, w % count
        out.append("[[wires]]\n"
                   f'from = "agent-{i:04d}"\n'
                   f'to = "agent-{(i + k) % count:04d}"\n'
                   'kind = "Comms"\n')
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) if out else "agents = []\n")


if __name__ == "__main__":
    main()
