#!/usr/bin/env python3
"""Kaiser windows and windowed-sinc low-pass designs.

  kaiser_design.py beta ATTENUATION         scipy.signal.kaiser_beta
  kaiser_design.py window N BETA            numpy.kaiser(N, BETA)
  kaiser_design.py firwin N FC BETA         scipy.signal.firwin, corner FC in cycles per
                                            sample, Kaiser window, unit DC gain (odd N)
  kaiser_design.py integer N FC BETA        the same ideal response and window taken at whole
                                            distances from the middle (both middle taps of an
                                            even N at distance 0), unit DC gain
Prints the values on one line (float64). Several requests may be given at once, each as
one quoted argument ("window 9 5.6"); each then prints its own line.
"""
import sys

import numpy as np
from scipy.signal import firwin, kaiser_beta


def integer_design(n_taps, fc, beta):
    half = (n_taps - 1) // 2
    taps = np.zeros(n_taps)
    for i in range(half + 1):
        d = half - i
        r = 2.0 * d / (n_taps - 1) if n_taps > 1 else 0.0
        w = np.i0(beta * np.sqrt(1.0 - r * r)) / np.i0(beta)
        h = 2.0 * fc if d == 0 else np.sin(2.0 * np.pi * fc * d) / (np.pi * d)
        taps[i] = taps[n_taps - 1 - i] = w * h
    return taps / taps.sum()


def answer(args):
    mode = args[0]
    if mode == "beta":
        values = [kaiser_beta(float(args[1]))]
    elif mode == "window":
        values = np.kaiser(int(args[1]), float(args[2]))
    elif mode == "firwin":
        n, fc, beta = int(args[1]), float(args[2]), float(args[3])
        values = firwin(n, 2.0 * fc, window=("kaiser", beta))
    elif mode == "integer":
        n, fc, beta = int(args[1]), float(args[2]), float(args[3])
        values = integer_design(n, fc, beta)
    else:
        raise SystemExit("unknown mode " + mode)
    print(" ".join(repr(float(v)) for v in values))


def main():
    if " " in sys.argv[1]:
        for request in sys.argv[1:]:
            answer(request.split())
    else:
        answer(sys.argv[1:])


if __name__ == "__main__":
    main()
