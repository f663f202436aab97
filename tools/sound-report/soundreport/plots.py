"""The report's pictures: each function draws one PNG into the output folder and returns its
file name."""
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
from scipy import signal

from . import analysis as A

plt.rcParams.update({"font.size": 9, "axes.titlesize": 10, "axes.grid": True, "grid.linewidth": 0.3,
                     "legend.fontsize": 8, "figure.dpi": 100})

FORM_COLOURS = {"cheap 1x": "C3", "cheap 4x": "C1", "circuit 1x": "C0", "circuit 4x": "C2"}


def save(fig, out, name):
    fig.tight_layout()
    fig.savefig(os.path.join(out, name), dpi=100)
    plt.close(fig)
    return name


def khz(f):
    return "%g" % f if f < 1000 else "%gk" % (f / 1000)


def tone_map(out, freqs, levels, maps):
    fig, axes = plt.subplots(2, 2, figsize=(14, 8.5), layout="constrained")
    image = None
    for ax, (title, delta) in zip(axes.flat, maps.items()):
        shown = np.clip(delta, -40, 40)
        image = ax.imshow(shown, cmap="RdBu_r", vmin=-20, vmax=20, aspect="auto", origin="lower")
        for i in range(len(levels)):
            for j in range(len(freqs)):
                d = delta[i, j]
                text = "silent" if d < -100 else "%.0f" % d if abs(d) >= 9.5 else "%.1f" % d
                ax.text(j, i, text, ha="center", va="center", fontsize=7,
                        color="white" if abs(d) > 12 else "black",
                        fontweight="bold" if abs(d) > 3 else "normal")
        ax.set_xticks(range(len(freqs)), [khz(f) for f in freqs])
        ax.set_yticks(range(len(levels)), [str(l) for l in levels])
        ax.set_xlabel("frequency (Hz)")
        ax.set_ylabel("input (dBFS)")
        ax.set_title(title + " - circuit 4x (dB)")
        ax.grid(False)
    fig.colorbar(image, ax=axes, shrink=0.5, label="cheap - circuit (dB)")
    fig.savefig(os.path.join(out, "map.png"), dpi=100)
    plt.close(fig)
    return "map.png"


def bursts(out, freqs, lead, window, envelopes):
    fig, axes = plt.subplots(1, len(freqs), figsize=(15, 4), sharey=True)
    for ax, f in zip(axes, freqs):
        # Thinner on top, so that curves that agree all show.
        for width, ((g, cheap, factor), env) in zip((3.2, 2.4, 1.6, 0.8), ((k, v) for k, v in envelopes.items() if k[0] == f)):
            label = "%s %dx" % ("cheap" if cheap else "circuit", factor)
            t = (np.arange(len(env)) + 0.5) * window - lead
            ax.plot(t, env, lw=width, color=FORM_COLOURS[label], label=label)
        ax.set_title("%g kHz burst" % (f / 1000))
        ax.set_xlabel("time after the burst starts (s)")
        ax.set_ylim(max(-160, min(float(np.min(e)) for e in envelopes.values()) - 10), 10)
        ax.set_xlim(-lead, None)
    axes[0].set_ylabel("output RMS (dBFS)")
    axes[-1].legend(loc="upper right")
    return save(fig, out, "bursts.png")


def harmonics(out, inputs, found):
    fig, axes = plt.subplots(1, 3, figsize=(15, 4))
    for ax, k, title in zip(axes, (0, 1, 2), ("THD", "second harmonic", "third harmonic")):
        for cheap, label, style in ((True, "cheap 4x", dict(lw=3, marker="o", ms=6)),
                                    (False, "circuit 4x", dict(lw=1, marker="o", ms=3))):
            ax.plot(inputs, [found[(v, cheap)][k] for v in inputs], color=FORM_COLOURS[label], label=label, **style)
        for v in (0.3, 0.7, 1.0):
            ax.axvline(v, color="0.6", lw=0.8, ls=":")
        ax.set_title(title + " (dotted: the aim's points)")
        ax.set_xlabel("Input")
        ax.set_ylabel("dB re fundamental")
    axes[0].legend()
    return save(fig, out, "harmonics.png")


def aliasing(out, freqs, shown, found):
    fig = plt.figure(figsize=(15, 7.5), layout="constrained")
    grid = fig.add_gridspec(3, 3, width_ratios=[2, 2, 1.4])
    for col, cheap in enumerate((False, True)):
        for row, factor in enumerate((1, 2, 4)):
            ax = fig.add_subplot(grid[row, col])
            freq, spectrum = found[(shown, cheap, factor)][2]
            ax.plot(freq / 1000, spectrum, lw=0.5, color=("C3", "C1", "C2")[row])
            for k in range(1, int(24000 / shown) + 1):
                ax.plot(k * shown / 1000, 5, "v", ms=4, color="k")
            ax.set_ylim(-180, 10)
            ax.set_xlim(0, 24)
            ax.set_ylabel("%dx (dBFS)" % factor)
            if row == 0:
                ax.set_title("%s form, %g kHz sine (triangles: its harmonics)" % ("cheap" if cheap else "circuit",
                                                                                 shown / 1000))
            if row == 2:
                ax.set_xlabel("frequency (kHz)")
    ax = fig.add_subplot(grid[:, 2])
    for cheap in (True, False):
        for factor, style in ((1, "o-"), (2, "s--"), (4, "^:")):
            label = "%s %dx" % ("cheap" if cheap else "circuit", factor)
            ax.plot([f / 1000 for f in freqs], [found[(f, cheap, factor)][0] for f in freqs], style, ms=3,
                    color="C3" if cheap else "C2", label=label)
    ax.set_title("aliases against the fundamental\n(gaps: the fundamental is silent)")
    ax.set_xlabel("tone (kHz)")
    ax.set_ylabel("dB")
    ax.legend(fontsize=7)
    fig.savefig(os.path.join(out, "aliasing.png"), dpi=100)
    plt.close(fig)
    return "aliasing.png"


def tone_controls(out, freqs, values, curves, spice):
    fig, axes = plt.subplots(1, 2, figsize=(14, 4.5), sharey=True)
    for ax, knob in zip(axes, ("Bass", "Treble")):
        for i, v in enumerate(values):
            colour = plt.cm.coolwarm(0.0 if v == 0 else 1.0 if v == 1 else v)
            ax.semilogx(freqs, curves[(knob, v)], lw=3, color=colour, label="%s %g" % (knob, v))
            if (knob, v) in spice:
                ax.semilogx(freqs, spice[(knob, v)], "--", lw=0.8, color="0.2")
        ax.set_title("%s against 0.5 (dashed: ngspice)" % knob)
        ax.set_xlabel("frequency (Hz)")
        ax.set_xlim(20, 20000)
        ax.legend()
    axes[0].set_ylabel("dB")
    return save(fig, out, "tone-controls.png")


def clicks(out, controls, points, found):
    moves = [(a, b) for a in points for b in points if a != b]
    fig, ax = plt.subplots(figsize=(15, 4.5))
    width = 0.8 / len(moves)
    for j, (a, b) in enumerate(moves):
        xs = np.arange(len(controls)) + (j - len(moves) / 2 + 0.5) * width
        figures = [found[(c, a, b)][0] for c in controls]
        limits = [max(-40.0, found[(c, a, b)][1] + 6.0) for c in controls]
        ax.bar(xs, np.array(figures) + 120, bottom=-120, width=width * 0.9, color=plt.cm.viridis(j / len(moves)),
               label="%g -> %g" % (a, b))
        ax.plot(xs, limits, "_", color="r", ms=9, mew=2)
    ax.plot([], [], "_", color="r", ms=9, mew=2, label="limit")
    ax.set_xticks(range(len(controls)), controls)
    ax.set_ylabel("above 5 kHz, 50 ms after the jump (dB re tone peak)")
    ax.set_ylim(-120, 30)
    ax.legend(ncol=7, loc="upper center")
    return save(fig, out, "clicks.png")


def transients(out, controls, points, found, rate):
    moves = [(a, b) for a in points for b in points if a != b]
    fig, axes = plt.subplots(6, 3, figsize=(15, 17), gridspec_kw={"height_ratios": [3, 2] * 3})
    t = (np.arange(-int(0.01 * rate), int(0.06 * rate))) / rate
    for i, control in enumerate(controls):
        wave, click = axes[2 * (i // 3), i % 3], axes[2 * (i // 3) + 1, i % 3]
        for j, (a, b) in enumerate(moves):
            y, hp, frame = found[(control, a, b)][2:5]
            span = slice(frame + int(round(t[0] * rate)), frame + int(round(t[0] * rate)) + len(t))
            colour = plt.cm.viridis(j / len(moves))
            wave.plot(1000 * t, y[span], lw=0.8, color=colour, label="%g -> %g" % (a, b))
            click.plot(1000 * t, A.db(hp[span], 1e-9), lw=0.6, color=colour)
        channels = sorted({found[(control, a, b)][5] for a, b in moves})
        wave.set_title("%s jumps: output, channel %s" % (control, " or ".join(str(c) for c in channels)))
        wave.set_xlim(1000 * t[0], 1000 * t[-1])
        click.set_xlim(1000 * t[0], 1000 * t[-1])
        click.set_ylim(-160, 0)
        click.set_ylabel("above 5 kHz (dBFS)")
        click.set_xlabel("ms after the jump")
        if i == 0:
            wave.legend(ncol=3, fontsize=7)
    return save(fig, out, "transients.png")


def passband(out, rates, found):
    fig, axes = plt.subplots(1, len(rates), figsize=(14, 4), sharey=True)
    for ax, rate in zip(axes, rates):
        for factor, colour in ((1, "C3"), (2, "C1"), (4, "C2")):
            freqs, h = found[(rate, factor)]
            ax.semilogx(freqs, h, "o-", ms=2, lw=1, color=colour, label="%dx" % factor)
        ax.axhspan(-1, 1, color="0.9", zorder=0)
        ax.set_title("%g kHz" % (rate / 1000))
        ax.set_xlabel("frequency (Hz)")
        ax.set_xlim(18, 20000)
        ax.legend(loc="lower left")
    axes[0].set_ylabel("dB re 1 kHz (grey: within 1 dB)")
    return save(fig, out, "passband.png")


def startup(out, outs, rate):
    fig, ax = plt.subplots(figsize=(10, 3))
    for block, colour in ((1, "C3"), (480, "C0")):
        y = outs[block][: int(0.1 * rate), 0]
        ax.plot(1000 * np.arange(len(y)) / rate, y, lw=0.8, color=colour, label="blocks of %d" % block)
    ax.set_xlabel("ms from the first block after resume")
    ax.set_ylabel("output")
    ax.legend()
    return save(fig, out, "startup.png")


def cpu_switch(out, outs, frame, rate):
    fig, axes = plt.subplots(2, 2, figsize=(14, 5.5), sharex=True)
    for row, name in enumerate(("silence", "tone")):
        for col, a in enumerate((1, 0)):
            ax = axes[row, col]
            y = outs[(name, a)][:, 0]
            t = (np.arange(len(y)) - frame) / rate
            ax.plot(t, y, lw=0.5, color="C0")
            ax.set_title("%s, CPU %d -> %d at 0" % (name, a, 1 - a))
            ax.set_xlabel("s after the switch")
    return save(fig, out, "cpu-switch.png")


def demo(out, outputs, settings, forms, rate):
    rows = [(s, f) for s in settings for f in forms]
    fig, axes = plt.subplots(len(rows), 2, figsize=(15, 1.9 * len(rows)), sharex=True, squeeze=False)
    sos = signal.butter(4, 60.0, fs=rate, output="sos")
    for i, (s, f) in enumerate(rows):
        y = outputs[(s, f)]
        t = np.arange(len(y)) / rate
        colour = FORM_COLOURS[f]
        axes[i][0].plot(t, y, lw=0.3, color=colour)
        axes[i][0].set_ylim(-1.2, 1.2)
        axes[i][0].axhline(1, lw=0.5, color="k", ls=":")
        axes[i][0].axhline(-1, lw=0.5, color="k", ls=":")
        axes[i][0].set_ylabel("%s\n%s" % (s, f))
        axes[i][1].plot(t, signal.sosfiltfilt(sos, y), lw=0.6, color=colour)
        axes[i][1].set_ylim(-0.4, 0.4)
    axes[0][0].set_title("output")
    axes[0][1].set_title("output below 60 Hz")
    axes[-1][0].set_xlabel("time (s)")
    axes[-1][1].set_xlabel("time (s)")
    return save(fig, out, "demo.png")
