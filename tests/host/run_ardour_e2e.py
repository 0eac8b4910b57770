#!/usr/bin/env python3
"""End to end in headless Ardour: takes restored from a saved project are
aligned, the Double's output lines up with the Lead, and a save and reopen
loses nothing.

  run_ardour_e2e.py --format LV2|VST3 --rate HZ [--reopen-rate HZ] --bundle PATH
                    [--lua ardour7-lua] [--scanner ardour-vst3-scanner] [--work DIR]

1. Ardour creates a session with a Lead and a Double track, the plug-in on
   each, and saves (step "create" of tavlo_e2e.lua).
2. This script writes a guide take and a timing-shifted copy of it as the two
   instances' take files, and sets "hasTake" and "takeStart" in the plug-ins'
   own saved states, leaving the rest of Ardour's files alone.
3. Ardour reopens the session; the worker reads the takes back and aligns; the
   Double track plays the raw double into its plug-in and records what comes
   out; Ardour saves ("align").
4. Ardour reopens the saved session in a fresh process, records again and
   saves ("reopen"). With --reopen-rate, the saved session is first set to
   that rate, as a project moved to another machine or interface is: the
   takes stay at the rate they were made at, and the Double is played and
   recorded at the new rate.
After steps 3 and 4 the recorded output must be far closer in timing to the
guide than the raw double, and the saved states and take files must be those
of step 2.

Exit 0: passed; 1: failed; 77: no Ardour on this machine (ctest: skipped).
"""

import argparse
import base64
import math
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
from array import array

HERE = os.path.dirname(os.path.abspath(__file__))
TRACKS = ("Lead", "Double")
PARAMS = ("align_on", "compare", "gain_match", "group_guide", "method", "mix", "output", "role", "tightness")
TAKE_SECONDS = 4.0
TAKE_START_SECONDS = 1.25
SHIFT_MS = 40.0
STEP_TIMEOUT = float(os.environ.get("TAVLO_HOST_STEP_TIMEOUT", "150"))
# Required margin: the aligned output's mean onset error at most this share of
# the raw double's. The raw take sits around 25 ms, a working alignment within
# the 10 ms measuring grid.
MAX_ERROR_RATIO = 0.4


class Failure(Exception):
    pass


def fail(msg):
    raise Failure(msg)


# ---------------------------------------------------------------------------
# Test audio: a synthetic voice of gliding harmonic syllables and pauses, and
# a copy whose timing wanders by up to +-SHIFT_MS.

def make_vocal(rate, seconds, seed):
    rng = random.Random(seed)
    x = [0.0] * int(rate * seconds)
    t = 0.05
    two_pi = 2.0 * math.pi
    weights = [1.0 / (h * (1.0 + 0.3 * ((h + seed) % 3))) for h in range(1, 9)]
    while t < seconds - 0.1:
        length, gap = rng.uniform(0.12, 0.35), rng.uniform(0.04, 0.12)
        f0, f1 = rng.uniform(140.0, 320.0), rng.uniform(140.0, 320.0)
        s0, count = int(t * rate), int(length * rate)
        phase = 0.0
        for i in range(min(count, len(x) - s0)):
            u = i / count
            phase += two_pi * (f0 + (f1 - f0) * u) / rate
            v = 0.0
            for h, w in enumerate(weights, 1):
                v += math.sin(phase * h) * w
            x[s0 + i] = 0.25 * math.sin(math.pi * u) * v
        t += length + gap
    return x


def shift_timing(x, rate, shift_ms, gain):
    y = [0.0] * len(x)
    for i in range(len(x)):
        t = i / rate
        delay = shift_ms * 0.001 * math.sin(2.0 * math.pi * t / 3.0) * min(1.0, t)
        src = i - delay * rate
        i0 = math.floor(src)
        frac = src - i0
        if 0 <= i0 and i0 + 1 < len(x):
            y[i] = gain * (x[i0] * (1.0 - frac) + x[i0 + 1] * frac)
    return y


# ---------------------------------------------------------------------------
# Timing measure: onsets (a rise of the 10 ms level out of a pause of 30 ms),
# each guide onset paired with the nearest onset of the other signal.

def find_onsets(x, rate):
    hop = max(1, round(rate * 0.01))
    levels = []
    for s in range(0, len(x) - hop + 1, hop):
        e = sum(v * v for v in x[s:s + hop])
        levels.append(10.0 * math.log10(e / hop + 1e-12))
    if not levels:
        return []
    threshold = max(levels) - 30.0
    onsets, quiet = [], 3
    for f, level in enumerate(levels):
        if level < threshold:
            quiet += 1
            continue
        if quiet >= 3:
            onsets.append(f * hop / rate)
        quiet = 0
    return onsets


def onset_error(guide, take, max_ms=250.0):
    dists = [min((abs(t - g) * 1000.0 for t in take), default=1e9) for g in guide]
    paired = [d for d in dists if d <= max_ms]
    return (sum(paired) / len(paired) if paired else float("nan")), len(paired)


# ---------------------------------------------------------------------------
# Files.

def write_f32(path, samples):
    with open(path, "wb") as f:
        array("f", samples).tofile(f)


def read_f32(path):
    data = array("f")
    with open(path, "rb") as f:
        data.frombytes(f.read())
    return list(data)


def write_take_wav(path, samples, rate):
    """Mono 32-bit float WAV, as the plug-in writes its take files."""
    data = array("f", samples)
    if sys.byteorder != "little":
        data.byteswap()
    payload = data.tobytes()
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(payload)) + payload
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_take_wav(path):
    """(rate, channels, bits, format tag, samples of channel 0)."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        fail(f"{path} is not a RIFF WAVE file")
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(blob):
        cid, size = blob[pos:pos + 4], struct.unpack("<I", blob[pos + 4:pos + 8])[0]
        body = blob[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = body
        elif cid == b"data":
            data = body
        pos += 8 + size + (size & 1)
    if fmt is None or data is None:
        fail(f"{path} has no fmt or data chunk")
    tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", fmt[:16])
    if tag == 0xFFFE and len(fmt) >= 26:
        tag = struct.unpack("<H", fmt[24:26])[0]
    samples = []
    if tag == 3 and bits == 32:
        a = array("f")
        a.frombytes(data[:len(data) // 4 * 4])
        if sys.byteorder != "little":
            a.byteswap()
        samples = list(a[0::channels])
    return rate, channels, bits, tag, samples


# ---------------------------------------------------------------------------
# The plug-in's saved state inside Ardour's files.

JUCE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_decode(text):
    """JUCE's MemoryBlock::fromBase64Encoding: "<size>.<digits>", bits LSB first."""
    m = re.fullmatch(r"(\d+)\.(.*)", text, re.S)
    if not m:
        fail(f"not JUCE base64: {text[:60]}")
    size, digits = int(m.group(1)), m.group(2)
    acc, nbits, out = 0, 0, bytearray()
    for ch in digits:
        acc |= JUCE64.index(ch) << nbits
        nbits += 6
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if len(out) < size:
        fail("JUCE base64 text shorter than its byte count")
    return bytes(out[:size])


def juce_base64_encode(blob):
    value = int.from_bytes(blob, "little")
    chars = (len(blob) * 8 + 5) // 6
    return f"{len(blob)}." + "".join(JUCE64[(value >> (6 * i)) & 63] for i in range(chars))


def unframe(blob, where):
    """JUCE's copyXmlToBinary framing: "VC2!", length, XML text, zero byte."""
    if len(blob) < 9 or blob[:4] != b"VC2!":
        fail(f"{where}: the saved state does not start with JUCE's XML framing")
    length = struct.unpack("<I", blob[4:8])[0]
    if length == 0 or 8 + length > len(blob):
        fail(f"{where}: framed length {length} does not fit {len(blob)} bytes")
    return blob[8:8 + length].decode("utf-8"), 9 + length


def frame(xml):
    text = xml.encode("utf-8")
    return b"VC2!" + struct.pack("<I", len(text)) + text + b"\0"


def route_span(session_xml, track):
    m = re.search(r'<Route [^>]*?name="' + re.escape(track) + r'"', session_xml)
    if not m:
        fail(f"track {track!r} is missing from the saved session file")
    end = session_xml.find("</Route>", m.start())
    return m.start(), end


class VST3State:
    """Ardour keeps a VST3's state as a base64 preset stream in the session
    file; the component chunk is the JUCE wrapper's data: the plug-in's blob,
    then the wrapper's private data, which it finds from the end."""

    def __init__(self, session_dir):
        self.path = os.path.join(session_dir, "tavlo-e2e.ardour")

    def _chunk_span(self, text, track):
        start, end = route_span(text, track)
        m = re.compile(r'<Processor [^>]*type="vst3".*?<chunk>([^<]*)</chunk>', re.S).search(text, start, end)
        if not m:
            fail(f"{track}: no VST3 state chunk in the saved session file")
        return m.start(1), m.end(1)

    @staticmethod
    def _parse_preset(data, track):
        if data[:4] != b"VST3" or len(data) < 48:
            fail(f"{track}: the VST3 chunk is not a preset stream")
        list_at = struct.unpack("<q", data[40:48])[0]
        if data[list_at:list_at + 4] != b"List":
            fail(f"{track}: the VST3 preset stream has no chunk list")
        count = struct.unpack("<i", data[list_at + 4:list_at + 8])[0]
        entries = []
        for i in range(count):
            at = list_at + 8 + 20 * i
            cid = data[at:at + 4]
            off, size = struct.unpack("<qq", data[at + 4:at + 20])
            entries.append((cid, data[off:off + size]))
        return data[:40], entries

    @staticmethod
    def _build_preset(head, entries):
        body, table, at = b"", b"", 48
        for cid, payload in entries:
            table += cid + struct.pack("<qq", at, len(payload))
            body += payload
            at += len(payload)
        return head + struct.pack("<q", at) + body + b"List" + struct.pack("<i", len(entries)) + table

    def read(self, track):
        text = open(self.path, encoding="utf-8").read()
        s, e = self._chunk_span(text, track)
        _, entries = self._parse_preset(base64.b64decode(text[s:e]), track)
        comp = dict(entries).get(b"Comp")
        if comp is None:
            fail(f"{track}: the VST3 preset has no component state")
        return unframe(comp, track)[0]

    def write(self, track, xml):
        text = open(self.path, encoding="utf-8").read()
        s, e = self._chunk_span(text, track)
        head, entries = self._parse_preset(base64.b64decode(text[s:e]), track)
        new_entries = []
        for cid, payload in entries:
            if cid == b"Comp":
                _, used = unframe(payload, track)
                payload = frame(xml) + payload[used:]
            new_entries.append((cid, payload))
        chunk = base64.b64encode(self._build_preset(head, new_entries)).decode("ascii")
        with open(self.path, "w", encoding="utf-8") as f:
            f.write(text[:s] + chunk + text[e:])


class LV2State:
    """Ardour keeps an LV2's state in plugins/<insert id>/<state dir>/state.ttl;
    JUCE's wrapper stores the blob there as a JUCE base64 string."""

    LITERAL = re.compile(r'(<https://orvik\.audio/plugins/tavlo:StateString>\s+")([^"]*)(")')

    def __init__(self, session_dir):
        self.session_dir = session_dir

    def _ttl_path(self, track):
        text = open(os.path.join(self.session_dir, "tavlo-e2e.ardour"), encoding="utf-8").read()
        start, end = route_span(text, track)
        for m in re.finditer(r'<Processor ([^>]*type="lv2"[^>]*)>(.*?)</Processor>', text[start:end], re.S):
            if 'name="ORVIK Tavlo"' not in m.group(1):
                continue
            pid = re.search(r'\bid="(\d+)"', m.group(1)).group(1)
            sd = re.search(r'<lv2 [^>]*state-dir="([^"]+)"', m.group(2))
            if not sd:
                fail(f"{track}: Ardour saved no LV2 state for the plug-in")
            return os.path.join(self.session_dir, "plugins", pid, sd.group(1), "state.ttl")
        fail(f"{track}: no ORVIK Tavlo LV2 processor in the saved session file")

    def read(self, track):
        path = self._ttl_path(track)
        m = self.LITERAL.search(open(path, encoding="utf-8").read())
        if not m:
            fail(f"{track}: no StateString in {path}")
        return unframe(juce_base64_decode(m.group(2)), path)[0]

    def write(self, track, xml):
        path = self._ttl_path(track)
        ttl = open(path, encoding="utf-8").read()
        ttl = self.LITERAL.sub(lambda m: m.group(1) + juce_base64_encode(frame(xml)) + m.group(3), ttl, count=1)
        with open(path, "w", encoding="utf-8") as f:
            f.write(ttl)


def parse_state(xml, where):
    m = re.search(r"<ORVIKTavloState(\s[^>]*?)/?>", xml)
    if not m:
        fail(f"{where}: no ORVIKTavloState root in the saved state: {xml[:200]}")
    attrs = dict(re.findall(r'([\w:-]+)="([^"]*)"', m.group(1)))
    params = {}
    for tag in re.findall(r"<PARAM(\s[^>]*?)/?>", xml):
        a = dict(re.findall(r'([\w:-]+)="([^"]*)"', tag))
        if "id" in a and "value" in a:
            params[a["id"]] = float(a["value"])
    return {"uuid": attrs.get("uuid"), "trackName": attrs.get("trackName"),
            "hasTake": attrs.get("hasTake"), "takeStart": attrs.get("takeStart"), "params": params}


def set_root_attribute(xml, name, value):
    pattern = re.compile(r'(<ORVIKTavloState\b[^>]*?\s' + name + r'=")[^"]*(")')
    if not pattern.search(xml):
        fail(f"the saved state has no {name} attribute to set")
    return pattern.sub(lambda m: m.group(1) + value + m.group(2), xml, count=1)


# ---------------------------------------------------------------------------
# Ardour.

def set_session_rate(ctx, rate):
    """The session file's nominal rate, which ardour7-lua starts its engine at."""
    path = os.path.join(ctx.session_dir, "tavlo-e2e.ardour")
    text = open(path, encoding="utf-8").read()
    pattern = re.compile(r'(<Session\b[^>]*?\ssample-rate=")(\d+)(")')
    if not pattern.search(text):
        fail("the saved session file has no sample-rate to change")
    with open(path, "w", encoding="utf-8") as f:
        f.write(pattern.sub(lambda m: m.group(1) + str(rate) + m.group(3), text, count=1))


def set_playback(ctx, rate):
    """The section and the raw double as the host plays them at `rate`: the
    same sound, sampled at that rate, from the same second on the timeline."""
    ctx.rate = rate
    guide = make_vocal(rate, TAKE_SECONDS, 7)
    double = list(array("f", shift_timing(guide, rate, SHIFT_MS, 0.8)))
    ctx.take_start = round(TAKE_START_SECONDS * rate)
    ctx.take_length = len(guide)
    write_f32(os.path.join(ctx.work, "double.f32"), double)
    ctx.guide_onsets = find_onsets(guide, rate)
    ctx.before, pairs = onset_error(ctx.guide_onsets, find_onsets(double, rate))
    if pairs < 0.8 * len(ctx.guide_onsets) or ctx.before < 10.0:
        fail(f"the test takes are unusable at {rate} Hz: the raw double is {ctx.before:.1f} ms off the guide "
             f"with {pairs} of {len(ctx.guide_onsets)} onsets paired")


def run_step(ctx, step):
    log_path = os.path.join(ctx.work, f"{step}.log")
    cmd = [ctx.lua, os.path.join(HERE, "tavlo_e2e.lua"), step, ctx.session_dir, str(ctx.rate), ctx.format,
           ctx.plugin, ctx.work, str(ctx.take_start), str(ctx.take_length)]
    started = time.monotonic()
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, env=ctx.env, start_new_session=True)
    verdict, verdict_seen = None, None
    # Ardour sometimes hangs while closing a session after the script has
    # finished: the verdict line is the result, and once it is out the
    # process gets a few seconds to exit before it is stopped.
    while proc.poll() is None:
        now = time.monotonic()
        if verdict_seen is None and b"\nTAVLO-VERDICT" in b"\n" + open(log_path, "rb").read():
            verdict_seen = now
        if (verdict_seen is not None and now - verdict_seen > 10) or now - started > STEP_TIMEOUT:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            break
        time.sleep(0.25)
    output = open(log_path, encoding="utf-8", errors="replace").read()
    print(f"----- {ctx.format} {ctx.rate} Hz {step} (Ardour output, {time.monotonic() - started:.1f} s) -----")
    print("\n".join(l for l in output.splitlines() if l.strip()))
    for line in output.splitlines():
        if line.startswith("TAVLO-VERDICT"):
            verdict = line
    if verdict is None:
        fail(f"{step}: no verdict from Ardour (crashed, or still running after {STEP_TIMEOUT:.0f} s)")
    if not verdict.startswith("TAVLO-VERDICT PASS"):
        fail(verdict[len("TAVLO-VERDICT FAIL "):])


def prepare_environment(ctx, args):
    home = os.path.join(ctx.work, "home")
    os.makedirs(home)
    env = dict(os.environ)
    # Ardour's configuration and caches and the plug-in's take files all live
    # under HOME: keep them out of the real one. Without XDG overrides JUCE
    # puts the Music folder at $HOME/Music.
    env["HOME"] = home
    for k in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_MUSIC_DIR", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    scripts = os.path.join(home, ".config", "ardour7", "scripts")
    os.makedirs(scripts)
    for name in ("e2e_player.lua", "e2e_recorder.lua"):
        shutil.copy(os.path.join(HERE, "dsp", name), scripts)
    if ctx.format == "LV2":
        if not os.path.isfile(os.path.join(args.bundle, "manifest.ttl")):
            fail(f"{args.bundle} has no manifest.ttl (the LV2 post-build step did not run)")
        # Only this bundle, so that no stale copy elsewhere is what Ardour loads.
        lv2 = os.path.join(ctx.work, "lv2")
        os.makedirs(lv2)
        os.symlink(args.bundle, os.path.join(lv2, os.path.basename(args.bundle)))
        env["LV2_PATH"] = lv2
        ctx.plugin = "https://orvik.audio/plugins/tavlo"
    else:
        vst3 = os.path.join(home, ".vst3")
        os.makedirs(vst3)
        linked = os.path.join(vst3, os.path.basename(args.bundle))
        os.symlink(args.bundle, linked)
        if not os.access(args.scanner, os.X_OK):
            fail(f"ardour-vst3-scanner not found at {args.scanner!r}")
        scan_env = dict(env)
        scan_env["LD_LIBRARY_PATH"] = os.path.dirname(args.scanner) + (
            ":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
        try:
            scan = subprocess.run([args.scanner, "-f", linked], env=scan_env, capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            fail("ardour-vst3-scanner did not finish within 60 s")
        if scan.returncode != 0:
            fail(f"ardour-vst3-scanner could not scan {linked}:\n{scan.stdout.decode()}{scan.stderr.decode()}")
        ctx.plugin = "ORVIK Tavlo"
    ctx.env = env
    ctx.takes_dir = os.path.join(home, "Music", "ORVIK Tavlo", "Takes")


# ---------------------------------------------------------------------------
# Checks.

def read_states(ctx, step):
    return {t: parse_state(ctx.store.read(t), f"{t} after {step}") for t in TRACKS}


def check_created(ctx, states):
    for track, want_role in zip(TRACKS, (0.0, 1.0)):
        st = states[track]
        if not (st["uuid"] and re.fullmatch(r"[0-9a-f]{32}", st["uuid"])):
            fail(f"{track}: saved uuid {st['uuid']!r} is not 32 lower-case hexadecimal digits")
        if st["hasTake"] != "0":
            fail(f"{track}: a new instance saved hasTake={st['hasTake']!r}")
        missing = [p for p in PARAMS if p not in st["params"]]
        if missing:
            fail(f"{track}: the saved state lacks the parameters {missing}")
        # The first instance of the process is the Lead, the next a Double.
        if st["params"]["role"] != want_role:
            fail(f"{track}: saved role {st['params']['role']}, expected {want_role}")
        # Ardour tells a VST3 the track's name; it has no way to tell an LV2.
        if ctx.format == "VST3" and st["trackName"] != track:
            fail(f"{track}: the plug-in saved trackName {st['trackName']!r}, not the host's track name")
        if not st["trackName"]:
            fail(f"{track}: saved an empty trackName")
    if states["Lead"]["uuid"] == states["Double"]["uuid"]:
        fail("both instances saved the same uuid")


def check_kept(ctx, states, prepared, step):
    for track in TRACKS:
        st, want = states[track], prepared[track]
        for key in ("uuid", "trackName", "hasTake", "takeStart"):
            if st[key] != want[key]:
                fail(f"{track} after {step}: saved {key} is {st[key]!r}, was {want[key]!r}")
        for p in PARAMS:
            got = st["params"].get(p)
            if got is None or abs(got - want["params"][p]) > 1e-4:
                fail(f"{track} after {step}: saved parameter {p} is {got}, was {want['params'][p]}")
        path = os.path.join(ctx.takes_dir, st["uuid"] + ".wav")
        if not os.path.isfile(path):
            fail(f"{track} after {step}: the take file {path} is gone")
        rate, channels, bits, tag, samples = read_take_wav(path)
        if (rate, channels, bits, tag) != (ctx.take_rate, 1, 32, 3):
            fail(f"{track} after {step}: take file is {channels} channel(s), {bits}-bit format {tag} at {rate} Hz; "
                 f"expected mono 32-bit float at {ctx.take_rate} Hz")
        original = ctx.takes[track]
        if len(samples) != len(original) or any(abs(a - b) > 1e-6 for a, b in zip(samples, original)):
            fail(f"{track} after {step}: the take file no longer holds the take ({len(samples)} samples, "
                 f"{len(original)} written)")


def measure(ctx, step):
    out = read_f32(os.path.join(ctx.work, f"out-{step}.f32"))
    after, pairs = onset_error(ctx.guide_onsets, find_onsets(out, ctx.rate))
    need = math.ceil(0.8 * len(ctx.guide_onsets))
    if pairs < need:
        fail(f"{step}: only {pairs} of the guide's {len(ctx.guide_onsets)} onsets have a partner in the "
             f"Double's output (need {need}): the output does not sound like the take")
    print(f"{ctx.format} {ctx.rate} Hz {step}: onset error against the guide {ctx.before:.1f} ms raw, "
          f"{after:.1f} ms out of the plug-in ({pairs} onsets)")
    if not after <= MAX_ERROR_RATIO * ctx.before:
        fail(f"{step}: the Double's output is {after:.1f} ms off the guide, the raw double {ctx.before:.1f} ms; "
             f"expected at most {MAX_ERROR_RATIO:.0%} of the raw error")
    return after


# ---------------------------------------------------------------------------

class Context:
    pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--format", required=True, choices=("LV2", "VST3"))
    ap.add_argument("--rate", required=True, type=int)
    ap.add_argument("--reopen-rate", type=int)
    ap.add_argument("--bundle", required=True)
    ap.add_argument("--lua", default="ardour7-lua")
    ap.add_argument("--scanner", default="/usr/lib/ardour7/ardour-vst3-scanner")
    ap.add_argument("--work")
    args = ap.parse_args()

    lua = shutil.which(args.lua)
    if not lua:
        print(f"SKIP: {args.lua} not found (install Debian's ardour package)")
        return 77
    if not os.path.isdir(args.bundle):
        fail(f"no {args.format} bundle at {args.bundle!r}: build the plug-in first "
             f"(cmake --build BUILD, or the Tavlo_{args.format} target)")

    ctx = Context()
    ctx.format, ctx.rate, ctx.lua = args.format, args.rate, lua
    ctx.take_rate = args.rate
    reopen_rate = args.reopen_rate or args.rate
    ctx.work = os.path.abspath(args.work or f"tavlo-e2e-{args.format}-{args.rate}-{reopen_rate}")
    shutil.rmtree(ctx.work, ignore_errors=True)
    os.makedirs(ctx.work)
    ctx.session_dir = os.path.join(ctx.work, "session")
    prepare_environment(ctx, args)
    ctx.store = VST3State(ctx.session_dir) if ctx.format == "VST3" else LV2State(ctx.session_dir)

    guide = make_vocal(ctx.rate, TAKE_SECONDS, 7)
    double = shift_timing(guide, ctx.rate, SHIFT_MS, 0.8)
    # Round through float32 first: that is what the files hold.
    guide, double = list(array("f", guide)), list(array("f", double))
    ctx.takes = {"Lead": guide, "Double": double}
    set_playback(ctx, ctx.rate)

    run_step(ctx, "create")
    created = read_states(ctx, "create")
    check_created(ctx, created)

    # What a capture would have left: the take files and, in each plug-in's
    # own state, that it holds a take starting at the section.
    os.makedirs(ctx.takes_dir)
    prepared = {}
    for track in TRACKS:
        xml = ctx.store.read(track)
        xml = set_root_attribute(xml, "hasTake", "1")
        xml = set_root_attribute(xml, "takeStart", str(ctx.take_start))
        ctx.store.write(track, xml)
        prepared[track] = parse_state(ctx.store.read(track), f"{track} prepared")
        if prepared[track]["hasTake"] != "1" or prepared[track]["takeStart"] != str(ctx.take_start):
            fail(f"{track}: the prepared state did not take the edit")
        write_take_wav(os.path.join(ctx.takes_dir, created[track]["uuid"] + ".wav"), ctx.takes[track], ctx.rate)

    results = []
    for step in ("align", "reopen"):
        if step == "reopen" and reopen_rate != ctx.rate:
            set_session_rate(ctx, reopen_rate)
            set_playback(ctx, reopen_rate)
        run_step(ctx, step)
        # The saved states keep the take's start in samples at the take's rate.
        check_kept(ctx, read_states(ctx, step), prepared, step)
        results.append(measure(ctx, step))
    where = f"{args.rate} Hz" if reopen_rate == args.rate else f"{args.rate} Hz, reopened at {reopen_rate} Hz"
    print(f"PASS: {ctx.format} at {where}: the Double lines up with the Lead "
          f"({ctx.before:.1f} ms raw, {results[0]:.1f} ms aligned, {results[1]:.1f} ms after reopening); "
          f"identities, names, parameters and takes survived save and reopen")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
