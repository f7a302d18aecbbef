#!/usr/bin/env python3
"""The window's CPU while the demo animates: ruo --frontend=window on its own Xvfb (software GL,
llvmpipe), measured from /proc/PID/stat (user + system time of every thread) over SECONDS of the
animation, next to a headless run of the same length, whose CPU is the emulation's own. What the
window adds, divided by the pictures that changed meanwhile, is the CPU of one present.

    bench/window_cpu.py RUO [SECONDS] [RUO OPTIONS...]

e.g. bench/window_cpu.py build/release/ruo 10 --scale=4 (a 1280 x 960 window), or with
--scaling=nearest. Goal at 1280 x 960: at most about 8 ms per present, at most 3 % of a core.
"""
import os, subprocess, sys, tempfile, time

ruo = os.path.abspath(sys.argv[1])
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
options = sys.argv[3:]
data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
RETRACE_HZ = 70.086
START = 5.0  # the animation begins at retrace 210 (3 s); the window has settled by then


def free_display():
    for n in range(150, 250):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    sys.exit("no free X display between :150 and :249")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(frontend, env):
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "pictures")
        stop = int((START + seconds + 1.0) * RETRACE_HZ)
        child = subprocess.Popen([ruo, "-C", data, f"--frontend={frontend}", "--clock=real",
                                  f"--stop-after={stop}", f"--picture-log={log}", *options],
                                 env=env, stdin=subprocess.DEVNULL)
        time.sleep(START)
        before = cpu_seconds(child.pid)
        time.sleep(seconds)
        used = cpu_seconds(child.pid) - before
        child.wait()
        if child.returncode != 0:
            sys.exit(f"ruo --frontend={frontend} ended with {child.returncode}")
        first, last = START * RETRACE_HZ, (START + seconds) * RETRACE_HZ
        with open(log) as f:
            pictures = sum(1 for line in f if first <= int(line.split()[0]) < last)
    return used, pictures


display = free_display()
server = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1920x1080x24", "-nolisten",
                           "tcp"], stderr=subprocess.DEVNULL)
try:
    for _ in range(100):
        if os.path.exists(f"/tmp/.X11-unix/X{display}"):
            break
        time.sleep(0.05)
    env = dict(os.environ, DISPLAY=f":{display}")
    env.pop("WAYLAND_DISPLAY", None)
    window, pictures = measure("window", env)
    headless, _ = measure("headless", env)
finally:
    server.terminate()
    server.wait()

per_present = (window - headless) / max(pictures, 1) * 1000
print(f"options: {' '.join(options) or '(none)'}; {seconds:g} s of animation, {pictures} pictures")
print(f"window   {window / seconds * 100:5.1f} % of a core")
print(f"headless {headless / seconds * 100:5.1f} % of a core (the emulation alone)")
print(f"present  {per_present:5.1f} ms of CPU per changed picture (window - headless)")
