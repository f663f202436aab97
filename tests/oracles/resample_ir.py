#!/usr/bin/env python3
"""A 44.1 kHz impulse response as a WAV file (made with sox) and its 48 kHz reference.

  resample_ir.py DIR

Writes DIR/ir44k.wav (32-bit float, mono) and DIR/ir44k_stereo.wav (the same as the left
channel, its negative times 0.5 as the right), made by sox from raw float32 samples. The
response is smooth (a raised-cosine onset over 64 samples, then two decaying tones at 441 Hz
and 3087 Hz, peak below 0.75), so that it lies in the passband of both resamplers. Prints three
lines: the samples as stored (read back from the file),
scipy.signal.resample_poly(x, 160, 147) * 147 / 160 in float64, and the response itself at
the 48 kHz times, times 147 / 160 (exact but for the file's float32 rounding and the cut at
the file's end, where every resampler rings).
"""
import os
import subprocess
import sys

import numpy as np
from scipy.io import wavfile
from scipy.signal import resample_poly

f32 = np.float32


def line(values):
    return " ".join(repr(float(v)) for v in values)


def response(n):
    """The response at times n (in 44.1 kHz samples; 0 before the start)."""
    onset = np.where(n < 64, 0.5 - 0.5 * np.cos(np.pi * n / 64), 1.0) * (n >= 0)
    return 0.5 * onset * np.exp(-n / 400.0) * (np.sin(2 * np.pi * 441 * n / 44100) +
                                               0.5 * np.sin(2 * np.pi * 3087 * n / 44100 + 1.0))


def write_wav(path, frames, channels):
    raw = path + ".raw"
    frames.astype("<f4").tofile(raw)
    subprocess.run(["sox", "-t", "f32", "-r", "44100", "-c", str(channels), raw, "-e",
                    "floating-point", "-b", "32", path], check=True)
    os.remove(raw)


def main():
    directory = sys.argv[1]
    x = response(np.arange(2000, dtype=np.float64)).astype(f32)
    mono = os.path.join(directory, "ir44k.wav")
    write_wav(mono, x, 1)
    write_wav(os.path.join(directory, "ir44k_stereo.wav"),
              np.stack([x, (-0.5 * x).astype(f32)], axis=1).reshape(-1), 2)
    # sox passes the samples through 32-bit integers: the reference starts from what it wrote.
    x = wavfile.read(mono)[1].astype(f32)
    print(line(x))
    print(line(resample_poly(x.astype(np.float64), 160, 147) * (147.0 / 160.0)))
    print(line(response(np.arange(2177) * (44100.0 / 48000.0)) * (147.0 / 160.0)))


if __name__ == "__main__":
    main()
