#!/usr/bin/env python3
"""Makes the seed corpus of the WAV reader fuzzer in fuzz/corpus/wav/.

Well-formed seeds are made with sox, 16 frames each, in every format the reader takes (8-bit
unsigned, 16-, 24- and 32-bit integer, 32- and 64-bit float, mono, stereo and three
channels, plain and extensible format chunks) plus sox-made files with odd-sized chunks
inserted. Malformed seeds are built here byte by byte, one per refusal of the reader.

  python3 fuzz/make_wav_corpus.py
"""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "wav")

FORMATS = [
    ("u8_mono", 8000, 1, 8, "unsigned-integer"),
    ("s16_stereo", 44100, 2, 16, "signed-integer"),
    ("s24_mono", 48000, 1, 24, "signed-integer"),
    ("s32_stereo", 96000, 2, 32, "signed-integer"),
    ("f32_mono", 22050, 1, 32, "floating-point"),
    ("f64_stereo", 32000, 2, 64, "floating-point"),
    ("s16_three", 16000, 3, 16, "signed-integer"),
]


def chunk(cid, body, pad=True):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if pad and len(body) % 2 else b"")


def riff(chunks):
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


def fmt(tag, channels, rate, bits):
    align = channels * bits // 8
    return struct.pack("<HHIIHH", tag, channels, rate & 0xFFFFFFFF, rate * align & 0xFFFFFFFF,
                       align, bits)


def extensible(sub, channels, rate, bits, ext=22):
    return (fmt(0xFFFE, channels, rate, bits) + struct.pack("<HHI", ext, bits, 0) +
            struct.pack("<H", sub) + bytes.fromhex("000000001000800000aa00389b71"))


def sox_file(name, rate, channels, bits, encoding):
    path = os.path.join(OUT, name + ".wav")
    tones = []
    for c in range(channels):
        tones += ["sine", str(300 + 700 * c)]
    subprocess.run(["sox", "-D", "-r", str(rate), "-c", str(channels), "-n", "-b", str(bits),
                    "-e", encoding, path, "synth", "16s"] + tones + ["vol", "0.9"], check=True)
    with open(path, "rb") as f:
        return f.read()


def malformed():
    pcm = chunk(b"fmt ", fmt(1, 1, 8000, 16))
    data = chunk(b"data", struct.pack("<4h", 1, -2, 3, -4))
    nan = chunk(b"data", struct.pack("<2f", 0.5, float("nan")))
    return {
        "short_header": b"RIFF\x01",
        "not_wave": b"RIFX" + struct.pack("<I", 4) + b"WAVE",
        "header_only": riff(b""),
        "chunk_size_fffffff8": riff(b"JUNK" + struct.pack("<I", 0xFFFFFFF8) + pcm + data),
        "fmt_14_bytes": riff(chunk(b"fmt ", fmt(1, 1, 8000, 16)[:14]) + data),
        "extensible_18_bytes": riff(chunk(b"fmt ", fmt(0xFFFE, 1, 8000, 16) + b"\0\0") + data),
        "ext_size_0": riff(chunk(b"fmt ", extensible(1, 1, 8000, 16, 0)) + data),
        "tag_2": riff(chunk(b"fmt ", fmt(2, 1, 8000, 4)) + data),
        "bits_12": riff(chunk(b"fmt ", fmt(1, 1, 8000, 12)) + data),
        "channels_0": riff(chunk(b"fmt ", fmt(1, 0, 8000, 16)) + data),
        "rate_0": riff(chunk(b"fmt ", fmt(1, 1, 0, 16)) + data),
        "no_data": riff(pcm + chunk(b"LIST", b"abc")),
        "data_past_end": riff(pcm + b"data" + struct.pack("<I", 1000) + b"\1\0\2\0"),
        "chunk_size_ffffffff_after_fmt": riff(pcm + b"LIST" + struct.pack("<I", 0xFFFFFFFF) + data),
        "float_nan": riff(chunk(b"fmt ", fmt(3, 1, 8000, 32)) + nan),
    }


def main():
    os.makedirs(OUT, exist_ok=True)
    made = {name: sox_file(name, *rest) for name, *rest in FORMATS}
    parts = []
    pos, data = 12, made["s16_stereo"]
    while pos + 8 <= len(data):
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        parts.append(data[pos:pos + 8 + size + (size & 1)])
        pos += 8 + size + (size & 1)
    seeds = {
        "odd_before_fmt": riff(chunk(b"abc ", b"xyz", False) + b"".join(parts)),
        "odd_after_fmt": riff(parts[0] + chunk(b"LIST", b"odd!!") + b"".join(parts[1:])),
    }
    seeds.update(malformed())
    for name, body in seeds.items():
        with open(os.path.join(OUT, name + ".wav"), "wb") as f:
            f.write(body)


if __name__ == "__main__":
    main()
