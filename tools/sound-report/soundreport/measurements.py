"""The report's measurements. Each takes the context (renderer, short form or not, where
the pictures go) and returns its aims and its section of the page."""
import json
import os
import subprocess
import sys
from dataclasses import dataclass, field

import numpy as np

from . import analysis as A
from . import plots
from .render import form

RATE = 48000
CONTROLS = ["Input", "Gain", "Vol", "Oversampling", "Bass", "Treble", "EQ_Position", "Stereo", "CPU"]
DRIVEN = ["Input=0.8", "Gain=0.8"]
# A fundamental below this (-100 dBFS) counts as silent.
SILENT = 1e-5


@dataclass
class Aim:
    id: str
    issue: int
    text: str
    figure: str = "not measured"
    ok: bool = None
    # Timing aims depend on the machine: printed, never enforced.
    timing: bool = False


@dataclass
class Section:
    title: str
    text: str
    pictures: list = field(default_factory=list)
    table: list = field(default_factory=list)  # rows; the first is the header


@dataclass
class Context:
    renderer: object
    short: bool
    out: str
    root: str
    build: str


def fmt(x, digits=1):
    return "%+.*f" % (digits, x)


# -- the table against the circuit ---------------------------------------------------------

def tone_map(ctx):
    r = ctx.renderer
    freqs = [100, 1000, 3000, 7000, 11000, 14000] if ctx.short else [100, 200, 500, 1000, 2000, 3000, 5000, 7000, 9000, 11000, 14000]
    levels = [-40, -16, -6, 0] if ctx.short else [-40, -30, -20, -16, -12, -6, -3, 0]
    settings = {"default": [], "Input 0.8/Gain 0.8": DRIVEN}
    forms = {"cheap 1x": form(True, 1), "cheap 4x": form(True, 4), "circuit 4x": form(False, 4)}
    seconds, start = 0.6, int(0.4 * RATE)
    cells = [(s, fo, f, l) for s in settings for fo in forms for f in freqs for l in levels]

    def measure(cell):
        s, fo, f, l = cell
        y = r.render(A.sine(f, l, seconds, RATE), RATE, settings[s] + forms[fo])
        return A.amplitude(y[:, 0], f, RATE, start, len(y))

    found = dict(zip(cells, r.map(measure, cells)))
    aims, maps = [], {}
    for s in settings:
        key = "default" if s == "default" else "driven"
        for factor in (1, 4):
            delta = np.array([[A.db(found[(s, "cheap %dx" % factor, f, l)]) - A.db(found[(s, "circuit 4x", f, l)])
                               for f in freqs] for l in levels])
            maps["%s: cheap %dx" % (s, factor)] = delta
            worst = np.unravel_index(np.argmax(np.abs(delta)), delta.shape)
            outside = int(np.sum(np.abs(delta) > 3.0))
            aims.append(Aim("map-%s-%dx" % (key, factor), 24,
                            "sines %g Hz to %g kHz, %d to %d dBFS, %s: the cheap form at %dx within 3 dB of the "
                            "circuit form at 4x" % (freqs[0], freqs[-1] / 1000, levels[0], levels[-1], s, factor),
                            "worst %s (%g Hz, %d dBFS); %d of %d cells outside"
                            % ("silent" if delta[worst] < -100 else fmt(delta[worst]) + " dB", freqs[worst[1]],
                               levels[worst[0]], outside, delta.size),
                            outside == 0))
    picture = plots.tone_map(ctx.out, freqs, levels, maps)
    return aims, Section(
        "The cheap form against the circuit",
        "Steady sines of 0.6 s, the fundamental of the output (channel 0) over its last 0.2 s; each cell is the "
        "cheap form's fundamental against the circuit form's at 4x, in dB; bold: outside 3 dB; silent: more than "
        "100 dB down.",
        [picture])


# -- decaying bursts -------------------------------------------------------------------------

def bursts(ctx):
    r = ctx.renderer
    seconds = 2.0 if ctx.short else 4.0
    lead, window, skip = 0.1, 0.01, 0.05
    freqs = [1000, 2500, 5000]
    cases = [(f, cheap, factor) for f in freqs for cheap in (True, False) for factor in (1, 4)]
    t = np.arange(int(seconds * RATE)) / RATE
    fade = np.minimum(t / 0.001, 1.0)

    def measure(case):
        f, cheap, factor = case
        x = np.concatenate([np.zeros(int(lead * RATE)), fade * 0.5 * 10.0 ** (-10.0 * t / 20.0) * np.sin(2 * np.pi * f * t)])
        y = r.render(x, RATE, ["Input=0.7", "Gain=0.8"] + form(cheap, factor))
        env = A.envelope(y[:, 0], RATE, window)
        first = int(round((lead + skip) / window))
        return env, A.largest_rise(env[first:])

    found = dict(zip(cases, r.map(measure, cases)))
    aims = []
    for cheap in (True, False):
        for factor in (1, 4):
            rises = {f: found[(f, cheap, factor)][1] for f in freqs}
            worst = max(rises, key=rises.get)
            name = "cheap" if cheap else "circuit"
            aims.append(Aim("bursts-%s-%dx" % (name, factor), 24,
                            "bursts at 1, 2.5 and 5 kHz (0.5 peak, -10 dB/s, Input 0.7, Gain 0.8), %s form at %dx: "
                            "the output never rises by more than 1 dB while the input falls" % (name, factor),
                            "largest rise %.1f dB (%g kHz)" % (rises[worst], worst / 1000),
                            max(rises.values()) <= 1.0))
    picture = plots.bursts(ctx.out, freqs, lead, window, {k: v[0] for k, v in found.items()})
    return aims, Section(
        "Decaying bursts",
        "Sines from 0.5 peak falling by 10 dB/s for %g s, after %g s of silence; the output's envelope (RMS in "
        "%g ms windows, channel 0). The rise is the largest climb of the envelope above any earlier point, from "
        "%g ms after the burst starts." % (seconds, lead, window * 1000, skip * 1000),
        [picture])


# -- harmonics against drive -----------------------------------------------------------------

def harmonics(ctx):
    r = ctx.renderer
    inputs = [0.3, 0.7, 1.0] if ctx.short else [round(0.1 * i, 1) for i in range(1, 11)]
    floor = -100.0
    cases = [(v, cheap) for v in inputs for cheap in (True, False)]
    start = int(0.3 * RATE)

    def measure(case):
        v, cheap = case
        y = r.render(A.sine(1000, -12, 0.5, RATE), RATE, ["Input=%g" % v, "Gain=0.8"] + form(cheap, 4))
        h = A.harmonics(y[:, 0], 1000, RATE, start, len(y))
        return A.db(A.thd(h)), A.db(h[1] / h[0]), A.db(h[2] / h[0])

    found = dict(zip(cases, r.map(measure, cases)))
    gaps = []
    for v in (0.3, 0.7, 1.0):
        for k, name in ((1, "H2"), (2, "H3")):
            cheap, circuit = max(found[(v, True)][k], floor), max(found[(v, False)][k], floor)
            gaps.append((abs(cheap - circuit), name, v, cheap - circuit))
    worst = max(gaps)
    aim = Aim("harmonics", 24,
              "1 kHz, -12 dBFS, 4x, Gain 0.8, Input 0.3/0.7/1.0: second and third harmonic of the cheap form "
              "within 6 dB of the circuit form's",
              "largest gap %s: %s dB at Input %g" % (worst[1], fmt(worst[3]), worst[2]), worst[0] <= 6.0)
    table = [["Input", "THD cheap", "THD circuit", "H2 cheap", "H2 circuit", "H3 cheap", "H3 circuit"]]
    for v in inputs:
        c, k = found[(v, True)], found[(v, False)]
        table.append(["%g" % v] + ["%.1f" % q for q in (c[0], k[0], c[1], k[1], c[2], k[2])])
    picture = plots.harmonics(ctx.out, inputs, found)
    return [aim], Section(
        "Harmonics against drive",
        "A 1 kHz sine at -12 dBFS, 4x, Gain 0.8; THD (harmonics 2 to 10) and the second and third harmonic "
        "against the fundamental, in dB, over the last 0.2 s of 0.5 s. The aim compares harmonics above "
        "%g dBc." % floor,
        [picture], table)


# -- aliasing --------------------------------------------------------------------------------

def aliasing(ctx):
    r = ctx.renderer
    # Tones whose aliases (up to the 60th harmonic) land at least 24 Hz from every harmonic.
    freqs = [3700, 7100] if ctx.short else [1900, 3700, 5300, 7100, 9700]
    shown = 7100
    cases = [(f, cheap, factor) for f in freqs for cheap in (True, False) for factor in (1, 2, 4)]
    start = int(0.2 * RATE)

    def measure(case):
        f, cheap, factor = case
        y = r.render(A.sine(f, -6, 0.7, RATE), RATE, DRIVEN + form(cheap, factor))
        figure, freq, spectrum = A.alias_figure(y[:, 0], f, RATE, start, len(y))
        silent = A.amplitude(y[:, 0], f, RATE, start, len(y)) < SILENT
        return np.nan if silent else figure, silent, (freq, spectrum) if f == shown else None

    found = dict(zip(cases, r.map(measure, cases)))
    table = [["tone"] + ["%s %dx" % ("cheap" if c else "circuit", k) for c in (True, False) for k in (1, 2, 4)]]
    for f in freqs:
        table.append(["%g Hz" % f] + ["silent" if found[(f, c, k)][1] else "%.1f" % found[(f, c, k)][0]
                                      for c in (True, False) for k in (1, 2, 4)])
    picture = plots.aliasing(ctx.out, freqs, shown, found)
    return [], Section(
        "Aliasing",
        "Sines at -6 dBFS with Input 0.8 and Gain 0.8: the power of everything that is neither a harmonic nor below "
        "20 Hz against the fundamental's, in dB (Blackman-Harris window of 0.5 s, 24 Hz around each harmonic "
        "left out).",
        [picture], table)


# -- tone controls ---------------------------------------------------------------------------

def spice_ratio(ctx, knob, value, freqs):
    """ngspice's response of the tone-stack circuit with `knob` at `value`, against both
    knobs at 0.5, at the analog frequencies the trapezoidal rule maps `freqs` to."""
    oracle = os.path.join(ctx.root, "tests", "oracles", "model_circuit_ac.py")
    model = os.path.join(ctx.root, "plugin", "BuiltInModel.xml")
    analog = RATE / np.pi * np.tan(np.pi * freqs / RATE)

    def run(wiper):
        out = subprocess.run([sys.executable, oracle, model,
                              "Baxandall", "10", str(float(analog.max()) * 1.01), "200",
                              "%s.Wiper=%r" % (knob, min(max(wiper, 0.001), 0.999))],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True).stdout
        rows = np.array([[float(v) for v in line.split()] for line in out.splitlines() if line.strip()])
        h = rows[:, 1] + 1j * rows[:, 2]
        return np.interp(np.log(analog), np.log(rows[:, 0]), A.db(h))

    return run(value) - run(0.5)


def tone_controls(ctx):
    r = ctx.renderer
    values = [0.0, 1.0] if ctx.short else [0.0, 0.25, 0.75, 1.0]
    freqs, x = A.multitone(RATE, 1.5)
    start = int(0.5 * RATE)
    cases = [("Bass", 0.5)] + [(k, v) for k in ("Bass", "Treble") for v in values]

    def measure(case):
        knob, v = case
        y = r.render(x, RATE, ["%s=%g" % (knob, v)])
        return A.response(x, y[:, 0], freqs, RATE, start)

    found = dict(zip(cases, r.map(measure, cases)))
    reference = found[("Bass", 0.5)]
    curves = {(k, v): A.db(found[(k, v)] / reference) for k, v in cases[1:]}
    spice, note = {}, ""
    try:
        spice = {(k, v): spice_ratio(ctx, k, v, freqs.astype(float)) for k, v in cases[1:]}
        worst = max(float(np.max(np.abs(curves[c] - spice[c]))) for c in spice)
        note = (" Dashed: ngspice's response of the tone-stack circuit itself at the frequencies the trapezoidal "
                "rule maps to; the largest difference from the measured response is %.3f dB." % worst)
    except (OSError, subprocess.CalledProcessError, ValueError) as e:
        note = " (ngspice's response could not be computed: %s)" % e
    table = [["setting", "at 20 Hz", "at 100 Hz", "at 1 kHz", "at 5 kHz", "at 15 kHz"]]
    picks = [list(freqs).index(f) for f in (20, 1000)] + [int(np.argmin(np.abs(freqs - f))) for f in (100, 5000, 15000)]
    for c in cases[1:]:
        q = curves[c]
        table.append(["%s %g" % c] + ["%.1f dB" % q[i] for i in (picks[0], picks[2], picks[1], picks[3], picks[4])])
    picture = plots.tone_controls(ctx.out, freqs, values, curves, spice)
    return [], Section(
        "Tone controls",
        "The whole chain at its starting settings, a multitone of %d sines at -45 dBFS each, with Bass or Treble "
        "moved; the response against both at 0.5.%s" % (len(freqs), note),
        [picture], table)


# -- parameter jumps -------------------------------------------------------------------------

def jumps(ctx):
    r = ctx.renderer
    # At a zero crossing of the tone near 0.3 s, where a step of a filter's state is largest,
    # and at the peak after it, where a step of gain is.
    frames = [int(round(66.0 / 220.0 * RATE)), int(round(66.25 / 220.0 * RATE))]
    x = A.sine(220, -30, 0.9, RATE)
    points = [0.0, 0.5, 1.0]
    moves = [(c, a, b) for c in CONTROLS for a in points for b in points if a != b]

    def margin(figure):
        return figure[0] - max(-40.0, figure[1] + 6.0)

    def measure(move):
        control, a, b = move
        worst = None
        for frame in frames:
            y = r.render(x, RATE, ["%s=%g" % (control, a)], [(frame, control, "%g" % b)])
            for ch in (0, 1):
                click, steady, hp = A.click_figure(y[:, ch], RATE, frame)
                if worst is None or margin((click, steady)) > margin(worst):
                    worst = (click, steady, y[:, ch], hp, frame, ch)
        return worst

    found = dict(zip(moves, r.map(measure, moves)))
    aims = []
    for control in CONTROLS:
        margins = {m: margin(found[m]) for m in moves if m[0] == control}
        worst = max(margins, key=margins.get)
        click, steady = found[worst][:2]
        aims.append(Aim("clicks-%s" % control, 25,
                        "%s moved from each of 0, 0.5, 1 to each other under a 220 Hz tone at -30 dBFS: above 5 kHz "
                        "in the 50 ms after the move at most -40 dB re the tone's peak or 6 dB over the steady "
                        "output there" % control,
                        "worst %g -> %g at a %s: %s dB (steady %s dB)"
                        % (worst[1], worst[2], "zero crossing" if found[worst][4] == frames[0] else "peak",
                           fmt(click), fmt(steady)),
                        margins[worst] <= 0.0))
    table = [["control"] + ["%g -> %g" % (a, b) for a in points for b in points if a != b]]
    for control in CONTROLS:
        table.append([control] + ["%.1f" % found[(control, a, b)][0] for a in points for b in points if a != b])
    pictures = [plots.clicks(ctx.out, CONTROLS, points, found),
                plots.transients(ctx.out, CONTROLS, points, found, RATE)]
    return aims, Section(
        "Parameter jumps",
        "A 220 Hz sine at -30 dBFS at the starting settings; each control starts at one of 0, 0.5 and 1 and jumps "
        "to another near 0.3 s (the offline host's @FRAME moves), once at a zero crossing of the tone and once at "
        "its peak. Click figure: the peak of the output high-passed above 5 kHz (8th-order Butterworth) in the "
        "50 ms after the jump, in dB against the tone's peak; the worse of the two outputs and the two instants. The steady figure is the same peak in the 50 ms before the jump (ending 10 ms before "
        "it) and in the last 50 ms. The pictures show the output that clicks more. Table: click figures in dB.",
        pictures, table)


# -- passband --------------------------------------------------------------------------------

def passband(ctx):
    r = ctx.renderer
    rates = [44100, 48000]
    cases = [(rate, factor) for rate in rates for factor in (1, 2, 4)]

    def measure(case):
        rate, factor = case
        freqs, x = A.multitone(rate, 1.5)
        y = r.render(x, rate, form(True, factor))
        h = A.db(A.response(x, y[:, 0], freqs, rate, int(0.5 * rate)))
        return freqs, h - h[list(freqs).index(1000)]

    found = dict(zip(cases, r.map(measure, cases)))
    aims = []
    for factor in (1, 2, 4):
        parts, ok = [], True
        for rate in rates:
            freqs, h = found[(rate, factor)]
            i = int(np.argmax(np.abs(h)))
            ok &= bool(np.max(np.abs(h)) <= 1.0)
            parts.append("%g kHz: worst %s dB at %g Hz" % (rate / 1000, fmt(h[i], 2), freqs[i]))
        if factor == 4:
            freqs, h = found[(48000, 4)]
            parts.append("18 kHz at 48 kHz: %s dB" % fmt(h[-1], 2))
        aims.append(Aim("passband-%dx" % factor, 25,
                        "the whole chain at its starting settings, %dx, 44.1 and 48 kHz: within 1 dB of 1 kHz from "
                        "20 Hz to 18 kHz" % factor, "; ".join(parts), ok))
    picture = plots.passband(ctx.out, rates, found)
    return aims, Section(
        "Passband",
        "The whole chain at its starting settings (the cheap form), a multitone of sines at -45 dBFS each from "
        "20 Hz to 18 kHz, against its 1 kHz component.",
        [picture])


# -- image and alias rejection ---------------------------------------------------------------

def rejection(ctx):
    found = ctx.renderer.rate_changers()
    shortfall = {key: before - now for key, (now, before) in found.items()}
    worst = max(shortfall, key=shortfall.get)
    aim = Aim("rejection-0.6", 25,
              "image and alias rejection at 0.6 of the host rate at 2x and 4x, 44.1 and 48 kHz, at least what it was "
              "(within 0.1 dB)",
              "; ".join("%s %dx %g kHz %.1f dB (was %.1f)" % (name, factor, rate / 1000, now, before)
                        for (name, factor, rate), (now, before) in sorted(found.items())),
              shortfall[worst] <= 0.1)
    table = [["rate changer", "rate", "2x", "4x", "2x before", "4x before"]]
    for name in ("interpolator", "decimator"):
        for rate in (44100, 48000):
            table.append([name, "%g kHz" % (rate / 1000)]
                         + ["%.1f dB" % found[(name, k, rate)][0] for k in (2, 4)]
                         + ["%.1f dB" % found[(name, k, rate)][1] for k in (2, 4)])
    return [aim], Section(
        "Image and alias rejection at 0.6 of the host rate",
        "The model's interpolator and decimator, built from their properties as the effect builds them, on steady "
        "sines: how far the interpolator's image at 0.6 of the host rate (of a tone at 0.4) and the decimator's "
        "alias at 0.4 (of a component at 0.6) come out below a tone at 0.4 that passes; against the four alike "
        "second-order Butterworth sections at 0.485 of the host rate the model had before. (Through the whole "
        "chain the distortion products of a driven stage above the oversampled rate's own Nyquist frequency alias "
        "inside it, which no rate changer can remove: the aliasing section shows them.)",
        [], table)


# -- start-up --------------------------------------------------------------------------------

def startup(ctx):
    r = ctx.renderer
    x = np.zeros(int(0.5 * RATE))
    outs = dict(zip((1, 480), r.map(lambda b: r.render(x, RATE, block=b), (1, 480))))
    peaks = {b: float(np.max(np.abs(y))) for b, y in outs.items()}
    gap = float(A.db(peaks[1]) - A.db(peaks[480]))
    quiet = max(peaks.values()) <= 1e-5
    aim = Aim("startup-peak", 25,
              "the output peak after resume on silence at blocks of 1 within 1 dB of the peak at blocks of 480",
              "%.4f (%.1f dBFS) at 1 against %.4f (%.1f dBFS) at 480: %s dB"
              % (peaks[1], A.db(peaks[1]), peaks[480], A.db(peaks[480]), fmt(gap)),
              abs(gap) <= 1.0 or quiet)
    picture = plots.startup(ctx.out, outs, RATE)
    return [aim], Section(
        "Start-up", "Silence at the starting settings straight after resume, in blocks of 1 and of 480 frames "
        "(both peaks below -100 dBFS also pass).", [picture])


# -- switching the second stage --------------------------------------------------------------

def cpu_switch(ctx):
    r = ctx.renderer
    frame = int(0.3 * RATE)
    n, gap = int(0.1 * RATE), int(0.01 * RATE)
    inputs = {"silence": np.zeros(int(0.9 * RATE)), "tone": A.sine(220, -20, 0.9, RATE)}
    cases = [(i, a) for i in inputs for a in (1, 0)]

    def measure(case):
        i, a = case
        return r.render(inputs[i], RATE, ["CPU=%d" % a], [(frame, "CPU", str(1 - a))])

    outs = dict(zip(cases, r.map(measure, cases)))
    silent = {a: float(np.max(np.abs(outs[("silence", a)][frame:]))) for a in (1, 0)}
    over = {}
    for a in (1, 0):
        y = outs[("tone", a)]
        steady = max(np.max(np.abs(y[frame - gap - n:frame - gap])), np.max(np.abs(y[-n:])))
        over[a] = float(A.db(np.max(np.abs(y[frame:])) / steady))
    aims = [Aim("cpu-switch-silence", 24, "a CPU switch either way on silent input: output peak at most 0.01",
                "1 -> 0: %.4f; 0 -> 1: %.4f" % (silent[1], silent[0]), max(silent.values()) <= 0.01),
            Aim("cpu-switch-tone", 24,
                "a CPU switch either way on a 220 Hz tone at -20 dBFS: at most 1 dB over the steady output",
                "1 -> 0: %s dB; 0 -> 1: %s dB" % (fmt(over[1]), fmt(over[0])), max(over.values()) <= 1.0)]
    picture = plots.cpu_switch(ctx.out, outs, frame, RATE)
    return aims, Section(
        "Switching the second stage",
        "CPU switched at 0.3 s (starting settings otherwise), on silence and on a 220 Hz sine at -20 dBFS. The "
        "steady output is the larger peak of the 100 ms before the switch (ending 10 ms before it) and the last "
        "100 ms.", [picture])


# -- the demo phrase -------------------------------------------------------------------------

def demo(ctx):
    r = ctx.renderer
    source = os.path.join(r.work, "demo-input.wav")
    subprocess.run(["bash", os.path.join(ctx.root, "tools", "demo", "make-input.sh"), source], check=True,
                   stdout=subprocess.DEVNULL)
    rate, x = r.read(source)
    settings = {"clean": [], "crunch": ["Input=0.7", "Gain=0.8"]}
    forms = {"cheap 1x": form(True, 1), "cheap 4x": form(True, 4), "circuit 4x": form(False, 4)}
    cases = [(s, f) for s in settings for f in forms]

    def measure(case):
        s, f = case
        y = r.render_file(source, settings[s] + forms[f])[:, 0]
        grid = r.grid(source, settings[s] + forms[f])
        bias = grid["cheap" if f.startswith("cheap") else "circuit"][0]
        return y, A.low_content(y, rate), float(np.max(np.abs(y))), bias

    found = dict(zip(cases, r.map(measure, cases)))
    gaps = {"bias": [], "low": [], "peak": []}
    table = [["setting", "form", "grid bias", "below 60 Hz", "output peak"]]
    for s in settings:
        _, low0, peak0, bias0 = found[(s, "circuit 4x")]
        for f in forms:
            _, low, peak, bias = found[(s, f)]
            table.append([s, f, "%.2f V" % bias, "%.1f dB" % low, "%.3f (%.1f dBFS)" % (peak, A.db(peak))])
            if f != "circuit 4x":
                gaps["bias"].append((abs(bias - bias0), bias - bias0, s, f))
                gaps["low"].append((abs(low - low0), low - low0, s, f))
                gaps["peak"].append((abs(A.db(peak) - A.db(peak0)), A.db(peak) - A.db(peak0), s, f))

    def aim(key, text, unit, limit, digits):
        worst = max(gaps[key])
        return Aim("demo-" + key, 24, "the demo phrase, clean and crunch, cheap form at 1x and 4x: " + text,
                   "largest gap %s %s (%s, %s)" % (fmt(worst[1], digits), unit, worst[2], worst[3]),
                   worst[0] <= limit)

    aims = [aim("bias", "the second grid's mean bias within 1 V of the circuit form's at 4x", "V", 1.0, 2),
            aim("low", "content below 60 Hz within 6 dB of the circuit form's at 4x", "dB", 6.0, 1),
            aim("peak", "the output peak within 2 dB of the circuit form's at 4x", "dB", 2.0, 1)]
    picture = plots.demo(ctx.out, {c: v[0] for c, v in found.items()}, settings, forms, rate)
    return aims, Section(
        "The demo phrase",
        "The main job's phrase (tools/demo/make-input.sh) at the demo's clean and crunch settings (Input 0.7, "
        "Gain 0.8). Grid bias: the mean voltage of channel 0's second grid over the whole phrase, from the grid "
        "probe (the cheap form's coupling-filter output, the circuit's node G2). Below 60 Hz: the output's power "
        "there in dB re full scale. The picture's second column is the output low-passed below 60 Hz.",
        [picture], table)


# -- cost ------------------------------------------------------------------------------------

def cost(ctx):
    default = Aim("cost-default", 24, "the whole effect at its starting settings (stereo, 48 kHz, blocks of 480) "
                  "at most 0.7 % of one core, in bench/EffectBench", timing=True)
    moving = Aim("cost-moving", 25, "with a control moving every block, at most 10 % over the cost with the "
                 "controls still, in bench/EffectBench", timing=True)
    bench = os.path.join(ctx.build, "bench", "bench_EffectBench")
    if ctx.short:
        default.figure = moving.figure = "not measured in the short form"
        return [default, moving], None
    if not os.path.exists(bench):
        default.figure = moving.figure = "not measured: %s is not built" % bench
        return [default, moving], None

    def core(name):
        out = subprocess.run([bench, "--benchmark_filter=^%s$" % name, "--benchmark_format=json",
                              "--benchmark_repetitions=5", "--benchmark_min_time=0.3"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True).stdout
        runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
        return min(b["core%"] for b in runs)

    names = subprocess.run([bench, "--benchmark_list_tests"], stdout=subprocess.PIPE, text=True,
                           check=True).stdout.split()
    still = core("BM_Default_CPU1_x1/0")
    default.figure = "%.2f %% of one core (fastest of 5 runs)" % still
    default.ok = still <= 0.7
    movers = [n for n in names if "mov" in n.lower() and n.endswith("/0")] or \
             [n for n in names if "mov" in n.lower()]
    if movers:
        cost_moving = core(movers[0])
        moving.figure = "%s: %.2f %% against %.2f %%: %s %%" % (movers[0], cost_moving, still,
                                                              fmt(100.0 * (cost_moving / still - 1.0)))
        moving.ok = cost_moving <= 1.1 * still
    else:
        moving.figure = "not measured: bench/EffectBench has no case with a moving control"
    return [default, moving], None


MEASUREMENTS = [tone_map, bursts, harmonics, aliasing, tone_controls, jumps, passband, rejection, startup,
                cpu_switch, demo, cost]
