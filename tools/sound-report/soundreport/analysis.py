"""Signals and the figures read from renderings: tone amplitudes, harmonics, envelopes,
spectra and the click figure of a move."""
import numpy as np
from scipy import signal

# Below this an amplitude counts as silence.
FLOOR = 1e-12


def db(x, floor=FLOOR):
    return 20.0 * np.log10(np.maximum(np.abs(x), floor))


def sine(f, level_db, seconds, rate, start=0.0):
    """A sine of `level_db` dBFS peak, after `start` seconds of silence."""
    n = np.arange(int(round(seconds * rate)))
    x = 10.0 ** (level_db / 20.0) * np.sin(2.0 * np.pi * f * n / rate)
    return np.concatenate([np.zeros(int(round(start * rate))), x])


def amplitude(y, f, rate, start, stop):
    """The amplitude of the component at f in y[start:stop] (Blackman-Harris window, so
    components a few tens of hertz away do not leak into it)."""
    segment = y[start:stop]
    w = signal.windows.blackmanharris(len(segment), sym=False)
    t = np.arange(start, stop) / rate
    return 2.0 * abs(np.sum(w * segment * np.exp(-2j * np.pi * f * t))) / np.sum(w)


def harmonics(y, f, rate, start, stop, count=10):
    """Amplitudes of the fundamental and its harmonics below half the rate."""
    return np.array([amplitude(y, k * f, rate, start, stop) for k in range(1, count + 1) if k * f < rate / 2])


def thd(h):
    return np.sqrt(np.sum(h[1:] ** 2)) / max(h[0], FLOOR)


def envelope(y, rate, window):
    """RMS in consecutive windows of `window` seconds, in dB."""
    n = int(round(window * rate))
    frames = len(y) // n
    blocks = y[: frames * n].reshape(frames, n)
    return db(np.sqrt(np.mean(blocks ** 2, axis=1)), 1e-10)


def largest_rise(env_db):
    """The largest rise of an envelope over any earlier point of it, in dB."""
    return float(np.max(env_db - np.minimum.accumulate(env_db)))


def folded(f, rate):
    """Where a component at f lands at `rate`."""
    f = np.mod(f, rate)
    return np.minimum(f, rate - f)


def alias_figure(y, f, rate, start, stop, guard=24.0):
    """The power of everything in y[start:stop] that is neither a harmonic of f (below half
    the rate) nor below 20 Hz, against the fundamental's power, in dB; and the spectrum."""
    segment = y[start:stop]
    w = signal.windows.blackmanharris(len(segment), sym=False)
    spectrum = np.abs(np.fft.rfft(segment * w)) ** 2
    freqs = np.fft.rfftfreq(len(segment), 1.0 / rate)
    harmonic = np.zeros(len(freqs), bool)
    for k in range(1, int(rate / 2 / f) + 1):
        harmonic |= np.abs(freqs - k * f) <= guard
    rest = (~harmonic) & (freqs >= 20.0)
    fundamental = spectrum[np.abs(freqs - f) <= guard].sum()
    figure = 10.0 * np.log10(max(spectrum[rest].sum(), 1e-30) / max(fundamental, 1e-30))
    scale = (np.sum(w) / 2.0) ** 2
    return figure, freqs, 10.0 * np.log10(np.maximum(spectrum / scale, 1e-30))


def highpass(y, rate, corner=5000.0):
    sos = signal.butter(8, corner, btype="highpass", fs=rate, output="sos")
    return signal.sosfilt(sos, y)


def click_figure(y, rate, frame, window=0.05, gap=0.01):
    """The click figure of a move at `frame`: the peak of y high-passed above 5 kHz in the
    `window` after the move, and the steady output's own peak there (the larger of the
    `window` before the move, ending `gap` before it, and the last `window` of y), both in
    dB against the tone's peak (the larger of the same two steady windows)."""
    n, g = int(round(window * rate)), int(round(gap * rate))
    hp = highpass(y, rate)
    before = slice(frame - g - n, frame - g)
    after = slice(len(y) - n, len(y))
    peak = max(np.max(np.abs(y[before])), np.max(np.abs(y[after])), FLOOR)
    click = np.max(np.abs(hp[frame:frame + n]))
    steady = max(np.max(np.abs(hp[before])), np.max(np.abs(hp[after])))
    return float(db(click / peak)), float(db(steady / peak)), hp


def multitone(rate, seconds, low=20, high=18000, count=41, level_db=-45.0):
    """Tones on whole hertz, log-spaced from `low` to `high` with 1 kHz among them, each at
    `level_db` dBFS peak, Schroeder phases (a low crest factor)."""
    freqs = np.unique(np.concatenate([np.round(np.geomspace(low, high, count)), [1000]])).astype(int)
    k = np.arange(1, len(freqs) + 1)
    phases = -np.pi * k * (k - 1) / len(freqs)
    n = np.arange(int(round(seconds * rate)))
    x = np.zeros(len(n))
    for f, p in zip(freqs, phases):
        x += 10.0 ** (level_db / 20.0) * np.cos(2.0 * np.pi * f * n / rate + p)
    return freqs, x


def response(x, y, freqs, rate, start):
    """y's response to x at the multitone's frequencies, over the one second from `start`."""
    X = np.fft.rfft(x[start:start + rate])
    Y = np.fft.rfft(y[start:start + rate])
    return Y[freqs] / X[freqs]


def low_content(y, rate, corner=60.0):
    """The power of y below `corner` (above 0 Hz), in dB re full scale (mean square)."""
    Y = np.fft.rfft(y)
    f = np.fft.rfftfreq(len(y), 1.0 / rate)
    power = 2.0 * np.sum(np.abs(Y[(f > 0) & (f < corner)]) ** 2) / len(y) ** 2
    return 10.0 * np.log10(max(power, 1e-30))
