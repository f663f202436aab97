#!/usr/bin/env python3
"""Draws the demo's input and outputs: per file the whole waveform, a 40 ms close-up of the
chord's attack and the spectrum (Welch, Hann windows of 8192 samples).

usage: plot.py PICTURE.png LABEL=FILE.wav [LABEL=FILE.wav ...]
The first file is drawn in grey as the input; the first channel of each file is used."""
import sys
import warnings

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
from scipy import signal
from scipy.io import wavfile


def load(path):
    rate, data = wavfile.read(path)
    if data.ndim > 1:
        data = data[:, 0]
    scale = 32768.0 if np.issubdtype(data.dtype, np.integer) else 1.0
    return rate, data.astype(np.float64) / scale


def main():
    # libsndfile writes a PEAK chunk, which scipy skips with a warning.
    warnings.simplefilter("ignore", wavfile.WavFileWarning)
    picture, items = sys.argv[1], [a.split("=", 1) for a in sys.argv[2:]]
    fig, axes = plt.subplots(len(items), 3, figsize=(15, 2.6 * len(items)), squeeze=False,
                             gridspec_kw={"width_ratios": [3, 2, 3]})
    for row, (label, path) in enumerate(items):
        rate, x = load(path)
        t = np.arange(len(x)) / rate
        colour = "0.4" if row == 0 else "C%d" % (row - 1)
        ax = axes[row][0]
        ax.plot(t, x, lw=0.4, color=colour)
        ax.set_ylabel(label)
        ax.set_xlim(0, t[-1])
        ax.set_ylim(-1, 1)
        start = int(2.42 * rate)
        ax = axes[row][1]
        window = slice(start, start + int(0.04 * rate))
        ax.plot(1000 * t[window], x[window], lw=0.8, color=colour)
        ax.set_ylim(-1, 1)
        f, p = signal.welch(x, rate, window="hann", nperseg=8192)
        ax = axes[row][2]
        ax.semilogx(f[1:], 10 * np.log10(p[1:] + 1e-20), lw=0.7, color=colour)
        ax.set_xlim(20, rate / 2)
        ax.set_ylim(-160, -20)
        ax.grid(True, which="both", lw=0.2)
        if row == 0:
            axes[row][0].set_title("waveform")
            axes[row][1].set_title("close-up of the chord (ms)")
            axes[row][2].set_title("spectrum (dB/Hz)")
    axes[-1][0].set_xlabel("time (s)")
    axes[-1][2].set_xlabel("frequency (Hz)")
    fig.tight_layout()
    fig.savefig(picture, dpi=90)


if __name__ == "__main__":
    main()
