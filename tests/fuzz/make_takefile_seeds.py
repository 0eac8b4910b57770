#!/usr/bin/env python3
"""Writes the seed take files for the take file fuzzer: tiny RIFF WAVE files
in the formats a take file may come in (mono and stereo; 16, 24 and 32-bit
integer; 32-bit float; WAVE_FORMAT_EXTENSIBLE) and broken ones (truncated
data, a header that claims more than the file holds, no data chunk)."""
import math
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "takefile")
os.makedirs(out, exist_ok=True)

def frames(count, channels):
    for i in range(count):
        v = 0.5 * math.sin(2 * math.pi * 220 * i / 8000)
        yield [v if c == 0 else -v for c in range(channels)]

def pack(v, bits, fmt):
    if fmt == 3:
        return struct.pack("<f", v)
    m = (1 << (bits - 1)) - 1
    i = int(round(v * m))
    if bits == 8:
        return struct.pack("<B", i + 128)
    return i.to_bytes(bits // 8, "little", signed=True)

def wav(channels, bits, fmt, count=40, rate=8000, extensible=False, data_size=None, cut=None, no_data=False):
    block = channels * bits // 8
    data = b"".join(pack(v, bits, fmt) for fr in frames(count, channels) for v in fr)
    if extensible:
        guid = struct.pack("<H", fmt) + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
        fmt_body = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, bits, 22, bits,
                               (1 << channels) - 1) + guid
    else:
        fmt_body = struct.pack("<HHIIHH", fmt, channels, rate, rate * block, block, bits)
    chunks = b"fmt " + struct.pack("<I", len(fmt_body)) + fmt_body
    if not no_data:
        chunks += b"data" + struct.pack("<I", len(data) if data_size is None else data_size) + data
    body = b"WAVE" + chunks
    blob = b"RIFF" + struct.pack("<I", len(body)) + body
    return blob[:cut] if cut else blob

seeds = {
    "mono-16": wav(1, 16, 1),
    "stereo-16": wav(2, 16, 1),
    "mono-24": wav(1, 24, 1),
    "stereo-24": wav(2, 24, 1),
    "mono-32-int": wav(1, 32, 1),
    "mono-32-float": wav(1, 32, 3),
    "stereo-32-float": wav(2, 32, 3),
    "mono-8": wav(1, 8, 1),
    "extensible-stereo-float": wav(2, 32, 3, extensible=True),
    "truncated-data": wav(1, 32, 3, cut=60),
    "truncated-header": wav(2, 16, 1, cut=30),
    "claims-more-than-held": wav(1, 16, 1, data_size=0x7FFFFF00),
    "no-data-chunk": wav(1, 16, 1, no_data=True),
    "empty-data": wav(1, 32, 3, count=0),
}
for name, blob in seeds.items():
    with open(os.path.join(out, name + ".wav"), "wb") as f:
        f.write(blob)
