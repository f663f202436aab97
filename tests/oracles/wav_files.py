#!/usr/bin/env python3
"""WAV files of every format the reader takes, made with sox, and the samples sox reads back.

  wav_files.py DIR

Writes the files into DIR and prints, for each, a line
  FILE name channels rate frames
followed by one line with its samples, interleaved, as sox prints them (`sox FILE -t dat -`,
normalised to [-1, 1); for the files with inserted chunks, those of the file they were made
from). The set: 8-bit unsigned, 16-, 24- and 32-bit integer, 32- and 64-bit
float, mono and stereo, the extensible format chunk (sox writes it for more than 16 bits or
more than two channels; no dither), and two files with odd-sized chunks inserted into a sox-made file:
one of 3 bytes before the format chunk (taken by its size as it stands) and one of 5 bytes
after it, followed by a pad byte.
"""
import os
import struct
import subprocess
import sys

# name, rate, channels, bits, encoding, frames
FORMATS = [
    ("u8_mono", 8000, 1, 8, "unsigned-integer", 7),
    ("s16_stereo", 44100, 2, 16, "signed-integer", 1001),
    ("s24_mono", 48000, 1, 24, "signed-integer", 300),
    ("s32_stereo", 96000, 2, 32, "signed-integer", 257),
    ("f32_mono", 22050, 1, 32, "floating-point", 200),
    ("f64_stereo", 32000, 2, 64, "floating-point", 150),
    ("s16_three", 16000, 3, 16, "signed-integer", 40),
]


def make(directory, name, rate, channels, bits, encoding, frames):
    path = os.path.join(directory, name + ".wav")
    tones = []
    for c in range(channels):
        tones += ["sine", str(173 + 911 * c)]
    subprocess.run(["sox", "-D", "-r", str(rate), "-c", str(channels), "-n", "-b", str(bits),
                    "-e", encoding, path, "synth", "%ds" % frames] + tones + ["vol", "0.9"],
                   check=True)
    return path


def chunks(data):
    """The RIFF chunks of a well-formed file as (id, body) pairs."""
    out, pos = [], 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        out.append((cid, data[pos + 8:pos + 8 + size]))
        pos += 8 + size + (size & 1)
    return out


def rebuild(parts):
    body = b"WAVE" + b"".join(parts)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def chunk(cid, body, pad):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if pad and len(body) % 2 else b"")


def odd_variants(directory, source):
    with open(source, "rb") as f:
        original = chunks(f.read())
    before = [chunk(b"abc ", b"xyz", False)] + [chunk(c, b, True) for c, b in original]
    after = []
    for c, b in original:
        after.append(chunk(c, b, True))
        if c == b"fmt ":
            after.append(chunk(b"LIST", b"odd!!", True))
    names = []
    for suffix, parts in (("odd_before_fmt", before), ("odd_after_fmt", after)):
        path = os.path.join(directory, suffix + ".wav")
        with open(path, "wb") as f:
            f.write(rebuild(parts))
        names.append((suffix, path))
    return names


def describe(name, path, source):
    """source is the sox-made file whose samples and header path holds."""
    info = subprocess.run(["soxi", "-c", source], check=True, capture_output=True, text=True)
    rate = subprocess.run(["soxi", "-r", source], check=True, capture_output=True, text=True)
    dat = subprocess.run(["sox", source, "-t", "dat", "-"], check=True, capture_output=True,
                         text=True).stdout
    rows = [r.split()[1:] for r in dat.splitlines() if r.strip() and not r.startswith(";")]
    samples = [v for r in rows for v in r]
    print("FILE %s %s %s %d" % (name, info.stdout.strip(), rate.stdout.strip(), len(rows)))
    print(" ".join(samples))


def main():
    directory = sys.argv[1]
    made = [(f[0], make(directory, *f)) for f in FORMATS]
    for name, path in made:
        describe(name, path, path)
    # sox itself does not take a chunk without its pad byte: the samples are the source's.
    source = dict(made)["s16_stereo"]
    for name, path in odd_variants(directory, source):
        describe(name, path, source)


if __name__ == "__main__":
    main()
