#!/usr/bin/env python3
"""Reference outputs of the FIR and the polyphase rate changers.

  fir_exact.py fir  TAPS N SEED
  fir_exact.py down TAPS FACTOR N SEED
  fir_exact.py up   TAPS FACTOR N SEED

Draws TAPS taps and N input samples (float32, uniform in [-1, 1), numpy generator SEED) and
prints four lines: the taps, the input, the outputs computed in float32 in the filter's own
accumulation order (four lanes over blocks of four taps, summed as (a1 + a3) + (a0 + a2)),
and the outputs in float64 from numpy.convolve / scipy.signal.upfirdn. Values are printed
as exact decimal forms of the float32 numbers.
"""
import sys

import numpy as np
from scipy.signal import upfirdn

f32 = np.float32


def lanes_sum(acc):
    return (acc[1] + acc[3]) + (acc[0] + acc[2])


def fir_exact(taps, x, positions):
    """Outputs at the given input positions; the history before x is zero."""
    blocks = (len(taps) + 3) // 4
    padded = np.zeros(4 * blocks, f32)
    padded[: len(taps)] = taps
    xp = np.concatenate([np.zeros(4 * blocks, f32), x])
    acc = np.zeros((4, len(positions)), f32)
    for j in range(blocks):
        for k in range(4):
            m = 4 * j + k
            acc[k] = acc[k] + padded[m] * xp[4 * blocks + positions - m]
    return lanes_sum(acc)


def up_exact(taps, factor, x):
    n = len(taps)
    length = -(-n // factor) * factor
    per_phase = length // factor
    blocks = (per_phase + 3) // 4
    xp = np.concatenate([np.zeros(4 * blocks, f32), x])
    m = np.arange(len(x))
    y = np.zeros(len(x) * factor, f32)
    for p in range(factor):
        acc = np.zeros((4, len(x)), f32)
        for l in range(blocks):
            for k in range(4):
                tap = 4 * l + k
                index = p + factor * tap
                c = taps[index] if tap < per_phase and index < n else f32(0)
                w = xp[4 * blocks + m - tap] if tap < per_phase else np.zeros(len(x), f32)
                acc[k] = acc[k] + w * c
        y[p::factor] = lanes_sum(acc)
    return y


def line(values):
    return " ".join(repr(float(v)) for v in values)


def main():
    mode = sys.argv[1]
    args = [int(a) for a in sys.argv[2:]]
    ntaps, seed = args[0], args[-1]
    n = args[-2]
    rng = np.random.default_rng(seed)
    taps = rng.uniform(-1, 1, ntaps).astype(f32)
    x = rng.uniform(-1, 1, n).astype(f32)
    t64, x64 = taps.astype(np.float64), x.astype(np.float64)
    if mode == "fir":
        exact = fir_exact(taps, x, np.arange(n))
        reference = np.convolve(t64, x64)[:n]
    elif mode == "down":
        factor = args[1]
        exact = fir_exact(taps, x, np.arange(0, n, factor))
        reference = upfirdn(t64, x64, up=1, down=factor)[: len(exact)]
    elif mode == "up":
        factor = args[1]
        exact = up_exact(taps, factor, x)
        reference = upfirdn(t64, x64, up=factor, down=1)[: n * factor]
    else:
        raise SystemExit("unknown mode " + mode)
    print(line(taps))
    print(line(x))
    print(line(exact))
    print(line(reference))


if __name__ == "__main__":
    main()
