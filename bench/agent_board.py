#!/usr/bin/python3
"""Writes a board of COUNT agent nodes (ids agent-0000.., names Agent 0..) to
PATH as the engine's snapshot.toml, for benchmarks that need agents to mint
capability tokens for. Nodes are 2x2 and laid out on a grid without overlap.

    agent_board.py COUNT PATH
"""

import sys


def main():
    count, path = int(sys.argv[1]), sys.argv[2]
    out = []
    for i in range(count):
        out.append("[[agents]]\n"
                   f'id = "agent-{i:04d}"\n'
                   f'name = "Agent {i}"\n'
                   f"gx = {(i % 50) * 3}\n"
                   f"gy = {(i // 50) * 3}\n"
                   "width = 2\nheight = 2\n"
                   'system_prompt = ""\nprojects = []\nhas_session = false\nlast_status = ""\n')
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) if out else "agents = []\n")


if __name__ == "__main__":
    main()
