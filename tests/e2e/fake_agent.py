#!/usr/bin/python3
# A stand-in for a coding-agent command line in a hosted terminal: it records
# every byte it reads in ./fake-agent.in, echoes what it reads, and after each
# submitted paste (the paste's end marker, then a carriage return) appends
# the pasted text as a user turn to its transcript in the folder Claude Code
# would use, $HOME/.claude/projects/<workspace folder name>/<session>.jsonl.
# Its argv and environment go to ./fake-agent.args and ./fake-agent.env, and
# its terminal's size, "<rows> <cols>", to ./fake-agent.size at start and
# after every resize.
import fcntl
import json
import os
import re
import signal
import struct
import sys
import termios
import tty

cwd = os.getcwd()
with open("fake-agent.args", "w") as f:
    json.dump(sys.argv[1:], f)
with open("fake-agent.env", "w") as f:
    json.dump(dict(os.environ), f)

folder = os.path.join(os.environ["HOME"], ".claude", "projects", re.sub(r"[^A-Za-z0-9]", "-", cwd))
os.makedirs(folder, exist_ok=True)
transcript = os.path.join(folder, "fake-session.jsonl")


def append(record):
    with open(transcript, "a") as f:
        f.write(json.dumps(record) + "\n")


def record_size(*_):
    try:
        rows, cols = struct.unpack("HHHH", fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8))[:2]
    except OSError:
        return
    with open("fake-agent.size.tmp", "w") as f:
        f.write(f"{rows} {cols}\n")
    os.replace("fake-agent.size.tmp", "fake-agent.size")


record_size()
signal.signal(signal.SIGWINCH, record_size)

append({"type": "summary", "cwd": cwd})
if sys.stdin.isatty():
    tty.setraw(sys.stdin.fileno(), termios.TCSANOW)
sys.stdout.write("fake agent ready\r\n")
sys.stdout.flush()

START, END = b"\x1b[200~", b"\x1b[201~"
seen = b""
submitted = 0
with open("fake-agent.in", "ab", buffering=0) as log:
    while True:
        chunk = os.read(0, 4096)
        if not chunk:
            break
        log.write(chunk)
        seen += chunk
        # Only printable words go back to the screen.
        os.write(1, bytes(b for b in chunk if 32 <= b < 127) + b"\r\n")
        while True:
            start = seen.find(START)
            end = seen.find(END, start + len(START)) if start >= 0 else -1
            if end < 0 or len(seen) <= end + len(END) or b"\r" not in seen[end + len(END):]:
                break
            paste = seen[start + len(START):end].decode("utf-8", "replace")
            seen = seen[seen.index(b"\r", end) + 1:]
            submitted += 1
            append({"type": "user", "cwd": cwd, "message": {"role": "user", "content": paste}})
