#!/usr/bin/env python3
"""The terminal frontend over a slow link: ruo on a pseudo-terminal of 160 x 50 cells in 24-bit
colour, whose other end is read at a fixed rate (default 20 kB/s) and answers status requests
(DSR 5) as a terminal does. After SECONDS of the demo an
ESC is typed; the time until the terminal is given back (the alternate screen left) is measured.

    bench/slow_terminal.py RUO [RATE_BYTES_PER_SECOND] [SECONDS]

Goal: the terminal back within 1 s of the ESC at 20 kB/s.
"""
import os, pty, select, subprocess, sys, time, fcntl, termios, struct

ruo = sys.argv[1]
rate = int(sys.argv[2]) if len(sys.argv) > 2 else 20_000
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 6.0
data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")

master, slave = pty.openpty()
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 160, 0, 0))
env = dict(os.environ, TERM="xterm-256color", COLORTERM="truecolor", LC_ALL="C.UTF-8")
env.pop("DISPLAY", None)
env.pop("WAYLAND_DISPLAY", None)
child = subprocess.Popen([ruo, "-C", data, "--frontend=terminal"], stdin=slave, stdout=slave,
                         stderr=slave, env=env, start_new_session=True)
os.close(slave)
give_back = b"\x1b[?1049l"
tick = 0.01
seen = bytearray()
start = time.monotonic()
esc_at = None
back_at = None
next_read = start
answered = 0
while True:
    now = time.monotonic()
    if esc_at is None and now - start >= seconds:
        os.write(master, b"\x1b")
        esc_at = now
        read_at_esc = len(seen)
    if now >= next_read:
        next_read += tick
        try:
            chunk = os.read(master, int(rate * tick))
        except OSError:
            break
        seen += chunk
        # As a terminal does: each status request read is answered.
        requests = seen.count(b"\x1b[5n")
        if requests > answered:
            os.write(master, b"\x1b[0n" * (requests - answered))
            answered = requests
        if esc_at is not None and seen.rfind(give_back) > len(seen) - 64 and back_at is None:
            back_at = time.monotonic()
            break
    if now - start > seconds + 60:
        break
    time.sleep(max(0.0, next_read - time.monotonic()))
child.kill()
child.wait()
drawings = seen.count(b"\x1b[?2026h")
print(f"rate {rate} B/s, {len(seen)} bytes read, {drawings} drawings begun, {answered} status requests answered")
if back_at is None:
    print("the terminal was not given back within 60 s of the ESC")
else:
    print(f"ESC to the terminal given back: {back_at - esc_at:.2f} s, "
          f"{len(seen) - read_at_esc} bytes read meanwhile")
