#!/usr/bin/env python3
"""RC low-pass sampled by the trapezoidal rule (bilinear transform) or backward Euler.

usage: rc_lowpass.py R C FS SCHEME N SEED

Prints N input samples (single-precision values of a seeded noise burst followed by a
step), then the N output samples of the discretised filter run from rest.
"""
import sys

import numpy as np
from scipy import signal


def main(argv):
    r, c, fs = float(argv[1]), float(argv[2]), float(argv[3])
    scheme, n, seed = argv[4], int(argv[5]), int(argv[6])
    rng = np.random.default_rng(seed)
    x = rng.standard_normal(n)
    x[n // 2:] = 0.75  # a step after the noise
    x = x.astype(np.float32).astype(np.float64)
    tau = r * c
    if scheme == "Trapezoidal":
        b, a = signal.bilinear([1.0], [tau, 1.0], fs)
    elif scheme == "BackwardEuler":
        k = tau * fs  # s = fs (1 - z^-1)
        b, a = [1.0 / (1.0 + k)], [1.0, -k / (1.0 + k)]
    else:
        sys.exit("unknown scheme " + scheme)
    y = signal.lfilter(b, a, x)
    print(" ".join("%.9g" % v for v in x))
    print(" ".join("%.12g" % v for v in y))


if __name__ == "__main__":
    main(sys.argv)
