#!/usr/bin/env python3
"""Reference outputs of the FFT convolver: numpy.convolve(x, h)[:len(x)] in float64.

  convolution.py plain  N L CUT SEED         one impulse response, cut to CUT samples
  convolution.py switch N L1 L2 AT SEED      h1 for outputs 0 .. AT-1, h2 from AT on, both
                                              over the whole input history

Draws the input x (N samples) and the responses (uniform in [-1, 1), float32, numpy generator
SEED) and prints one line each: x, the response(s) as drawn (whole, before any cut), and the
outputs. Values are exact decimal forms of the numbers.
"""
import sys

import numpy as np

f32 = np.float32


def line(values):
    return " ".join(repr(float(v)) for v in values)


def reference(x, h):
    return np.convolve(x.astype(np.float64), h.astype(np.float64))[: len(x)]


def main():
    mode = sys.argv[1]
    args = [int(a) for a in sys.argv[2:]]
    rng = np.random.default_rng(args[-1])
    if mode == "plain":
        n, length, cut = args[0], args[1], args[2]
        x = rng.uniform(-1, 1, n).astype(f32)
        h = rng.uniform(-1, 1, length).astype(f32)
        print(line(x))
        print(line(h))
        print(line(reference(x, h[:cut])))
    elif mode == "switch":
        n, l1, l2, at = args[0], args[1], args[2], args[3]
        x = rng.uniform(-1, 1, n).astype(f32)
        h1 = rng.uniform(-1, 1, l1).astype(f32)
        h2 = rng.uniform(-1, 1, l2).astype(f32)
        y = reference(x, h1)
        y[at:] = reference(x, h2)[at:]
        print(line(x))
        print(line(h1))
        print(line(h2))
        print(line(y))
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
