#!/usr/bin/env python3
"""The app as a user drives it, on the X display this runs under (xvfb-run
in CTest): opens a guide and two takes from the command line, turns one
take's tightness down with the mouse and the arrow keys, exports with Ctrl+E,
and checks that every exported file holds, sample for sample, what
tavlo-align writes for the same take and settings, and that each WAV carries
its broadcast time reference.

usage: run_studio_ui.py TAVLO_STUDIO TAVLO_ALIGN WORK_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import time

studio, align, work = (os.path.abspath(a) for a in sys.argv[1:4])

# Where the tightness knob of lane `index` sits in the window: the menu bar
# (24), the header (72), the ruler (22), lanes of 128, the knob's centre 198 + 32
# across and 46 + 28 down its lane.
MENU, HEADER, RULER, LANE = 24, 72, 22, 128


def knob(index):
    return 198 + 32, MENU + HEADER + RULER + index * LANE + 46 + 28


def run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, text=True, **kw).stdout


def samples(path):
    """The file's samples as 32-bit integers (sox), for an exact comparison."""
    return subprocess.run(
        ["sox", path, "-t", "s32", "-"], check=True, capture_output=True).stdout


def has_time_reference(path, expected):
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"bext")
    if at < 0 or at > data.find(b"data"):
        return False
    low, high = struct.unpack_from("<II", data, at + 8 + 338)
    return (high << 32 | low) == expected


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    line = "Hold on to the night, we are running out of time"
    run("espeak-ng", "-v", "en-us", "-s", "150", "-p", "50", "-w", f"{work}/g.wav", line)
    run("espeak-ng", "-v", "en-us", "-s", "138", "-p", "42", "-w", f"{work}/a.wav", line)
    run("espeak-ng", "-v", "en-us+f3", "-s", "162", "-p", "60", "-w", f"{work}/b.wav", line)
    run("sox", f"{work}/g.wav", "-r", "48000", "-b", "24", f"{work}/guide.wav")
    run("sox", f"{work}/a.wav", "-r", "48000", "-b", "16", f"{work}/take1.wav")
    run("sox", f"{work}/b.wav", "-r", "44100", "-c", "2", "-b", "24", f"{work}/take2.flac", "pad", "0.12", "0")

    env = dict(os.environ, HOME=work)   # its settings and recent sessions stay in here
    app = subprocess.Popen([studio, "guide.wav", "take1.wav", "take2.flac"], cwd=work, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = run("xdotool", "search", "--sync", "--onlyvisible", "--name", "ORVIK Tavlo Studio",
                     timeout=30).split()[0]
        time.sleep(1.0)
        x, y = knob(2)
        run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")
        time.sleep(0.3)
        for _ in range(30):
            run("xdotool", "key", "--window", window, "Down")
        time.sleep(0.3)
        run("xdotool", "key", "--window", window, "ctrl+e")

        out = os.path.join(work, "aligned")
        wanted = [os.path.join(out, "take1.wav"), os.path.join(out, "take2.flac")]
        deadline = time.time() + 120
        while time.time() < deadline and not all(os.path.exists(p) for p in wanted):
            if app.poll() is not None:
                sys.exit(f"tavlo-studio quit early (exit {app.returncode})")
            time.sleep(0.25)
        missing = [p for p in wanted if not os.path.exists(p)]
        if missing:
            run("import", "-window", "root", os.path.join(work, "last-screen.png"))
            sys.exit(f"not exported: {missing} (see {work}/last-screen.png)")
        time.sleep(0.5)   # the WAV gets its time reference just after its samples
    finally:
        app.kill()
        app.wait()

    failures = []
    for name, tightness in (("take1.wav", 100), ("take2.flac", 70)):
        ref = os.path.join(work, f"tool-{tightness}")
        subprocess.run([align, "--guide", os.path.join(work, "guide.wav"), "--out", ref, "-q",
                        "--tightness", str(tightness), os.path.join(work, name)], check=True, stdout=subprocess.DEVNULL)
        a, b = samples(os.path.join(work, "aligned", name)), samples(os.path.join(ref, name))
        if a != b:
            failures.append(f"{name} at {tightness} %: the app's export differs from tavlo-align's")
    # Without the key presses take2 would be at 100 %: the tightness must have reached it.
    full = os.path.join(work, "tool-100-take2")
    subprocess.run([align, "--guide", os.path.join(work, "guide.wav"), "--out", full, "-q",
                    os.path.join(work, "take2.flac")], check=True, stdout=subprocess.DEVNULL)
    if samples(os.path.join(full, "take2.flac")) == samples(os.path.join(work, "aligned", "take2.flac")):
        failures.append("take2.flac was exported at 100 %: the tightness change did not arrive")
    if not has_time_reference(os.path.join(work, "aligned", "take1.wav"), 0):
        failures.append("take1.wav has no broadcast time reference")
    for f in failures:
        print("FAIL:", f)
    if failures:
        sys.exit(1)
    print("ok: two takes exported, equal to tavlo-align's output")


main()
