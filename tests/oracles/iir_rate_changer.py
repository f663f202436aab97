#!/usr/bin/env python3
"""Reference data for the IIR interpolator and decimator.

The low-pass section is designed here independently of the engine:
  butter : scipy.signal.butter(order, 2 * fc), the bilinear transform with prewarping;
  bessel : the poles of scipy.signal.bessel(order, 1, analog=True, norm='mag') scaled by
           2 * pi * fc and mapped with exp (matched z-transform, no zeros), with b0 chosen
           for unit gain at DC, so B = b0, 0, ..., 0.
fc is the corner as a fraction of the rate the cascade runs at. Coefficients follow the
engine convention: B lists b0 ... bn, A lists a1 ... an.

Modes (every number printed on its own line with 9 significant digits):

  run <decimate|interpolate> <family> <order> <fc> <cascade> <factor> <n> <seed> [...]
      for each group of eight arguments: prints B and A rounded to float32, n random inputs (uniform in [-1, 1), float32), then
      the expected output, computed in double precision with the float32 coefficients:
        interpolate: each input followed by factor - 1 zeros, then the cascade, the first
                     section with its B multiplied by factor (n * factor values);
        decimate   : the cascade, then every factor-th sample from the first one
                     (ceil(n / factor) values).
      The cascade uses scipy.signal.sosfilt for second-order sections and repeated
      scipy.signal.lfilter otherwise.

  gain <family> <order> <fc> <cascade> <f> [<f> ...]
      the magnitude in dB of the cascade (unit DC gain) at each frequency f, a fraction of
      the cascade's rate.

  sosgain <order>:<fc>[,<order>:<fc> ...] <f> [<f> ...]
      for each design in turn, the magnitude in dB of the Butterworth low-pass of that order
      as second-order sections, scipy.signal.butter(order, 2 * fc, output="sos"), at each
      frequency f, a fraction of its rate.
"""
import sys

import numpy as np
from scipy import signal as sps

f32 = np.float32


def design(family, order, fc):
    if family == "butter":
        b, a = sps.butter(order, 2.0 * fc)
        return np.asarray(b, dtype=float), np.asarray(a, dtype=float)[1:]
    if family == "bessel":
        _, p, _ = sps.bessel(order, 1.0, analog=True, norm="mag", output="zpk")
        z = np.exp(np.asarray(p) * 2.0 * np.pi * fc)
        a = np.real(np.poly(z))
        b = np.zeros(order + 1)
        b[0] = np.sum(a)
        return b, a[1:]
    raise SystemExit("unknown family " + family)


def emit(values):
    for v in values:
        print("%.9g" % float(v))


def cascade_filter(sections, x):
    y = np.asarray(x, dtype=float)
    if all(len(b) == 3 for b, _ in sections):
        sos = np.array([[b[0], b[1], b[2], 1.0, a[0], a[1]] for b, a in sections])
        return sps.sosfilt(sos, y)
    for b, a in sections:
        y = sps.lfilter(b, np.concatenate(([1.0], a)), y)
    return y


def run(args):
    kind, family = args[0], args[1]
    order, fc, cascade, factor, n, seed = (int(args[2]), float(args[3]), int(args[4]),
                                           int(args[5]), int(args[6]), int(args[7]))
    b, a = design(family, order, fc)
    b32 = b.astype(f32)
    a32 = a.astype(f32)
    x = np.random.default_rng(seed).uniform(-1.0, 1.0, n).astype(f32)
    plain = (b32.astype(float), a32.astype(float))
    if kind == "interpolate":
        first = ((b32 * f32(factor)).astype(float), a32.astype(float))
        stuffed = np.zeros(n * factor)
        stuffed[::factor] = x
        y = cascade_filter([first] + [plain] * (cascade - 1), stuffed)
    elif kind == "decimate":
        y = cascade_filter([plain] * cascade, x)[::factor]
    else:
        raise SystemExit("unknown kind " + kind)
    emit(b32)
    emit(a32)
    emit(x)
    emit(y)


def gain(args):
    family, order, fc, cascade = args[0], int(args[1]), float(args[2]), int(args[3])
    b, a = design(family, order, fc)
    freqs = np.array([float(f) for f in args[4:]])
    _, h = sps.freqz(b, np.concatenate(([1.0], a)), worN=2.0 * np.pi * freqs)
    emit(20.0 * cascade * np.log10(np.abs(h)))


def sosgain(args):
    freqs = np.array([float(f) for f in args[1:]])
    for item in args[0].split(","):
        order, fc = item.split(":")
        sos = sps.butter(int(order), 2.0 * float(fc), output="sos")
        _, h = sps.sosfreqz(sos, worN=2.0 * np.pi * freqs)
        emit(20.0 * np.log10(np.abs(h)))


def main():
    mode = sys.argv[1]
    if mode == "run":
        args = sys.argv[2:]
        if not args or len(args) % 8:
            raise SystemExit("run takes groups of eight arguments")
        for i in range(0, len(args), 8):
            run(args[i:i + 8])
    elif mode == "gain":
        gain(sys.argv[2:])
    elif mode == "sosgain":
        sosgain(sys.argv[2:])
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
