#!/usr/bin/env python3
"""Reference recursive-filter designs.

usage:
  iir_design.py iir CASE...      CASE = family,response,order,fc1,fc2,ripple,transform
      family: butterworth | bessel | chebyshev   response: lp | hp | bp | bs
      transform: prewarp (bilinear with prewarped corners) | noprewarp | matchedz
    Prints two lines per case: b0..bn and a1..an of
    H(z) = (b0 + b1 z^-1 + ...) / (1 + a1 z^-1 + ...), scaled to unit gain at DC (lp, bs),
    at z = -1 (hp) or at z = exp(j*pi*(fc1 + fc2)) (bp). The pure delay that a numerator of
    lower degree than its denominator implies is dropped: b is padded with zeros at its end.
  iir_design.py bessel
    Prints the Bessel prototype poles of orders 1..10 (-3 dB at 1 rad/s), one "re im" line
    each: per order the real pole first (odd orders), then one pole of every conjugate pair
    with positive imaginary part, by increasing imaginary part.
  iir_design.py biquad CASE...   CASE = type,gainDb,bandwidth,q,slope,frequency
      type: lp | hp | bp | notch | ap | peak | lowshelf | highshelf
    Prints b0 b1 b2 a1 a2 (a0 = 1) by the Audio EQ Cookbook, after checking with freqz that
    each section has the response its formulas define.
"""
import sys

import numpy as np
from scipy import signal


def prototype(family, order, ripple):
    if family == "butterworth":
        return signal.buttap(order)
    if family == "bessel":
        return signal.besselap(order, norm="mag")
    if family == "chebyshev":
        return signal.cheb1ap(order, -ripple)
    raise SystemExit("unknown family " + family)


def gain_at(b, a, z):
    # b and a in powers of z^-1
    w = np.angle(z)
    _, h = signal.freqz(b, a, worN=[w])
    return abs(h[0])


def iir(case):
    family, response, order, fc1, fc2, ripple, transform = case.split(",")
    order = int(order)
    fc1, fc2, ripple = float(fc1), float(fc2), float(ripple)
    z, p, k = prototype(family, order, ripple)
    if transform == "prewarp":
        w1, w2 = 2 * np.tan(np.pi * fc1), 2 * np.tan(np.pi * fc2)
    else:
        w1, w2 = 2 * np.pi * fc1, 2 * np.pi * fc2
    if response == "lp":
        z, p, k = signal.lp2lp_zpk(z, p, k, wo=w1)
        count, zref = order, 1.0
    elif response == "hp":
        z, p, k = signal.lp2hp_zpk(z, p, k, wo=w1)
        count, zref = order, -1.0
    elif response == "bp":
        z, p, k = signal.lp2bp_zpk(z, p, k, wo=np.sqrt(w1 * w2), bw=w2 - w1)
        count, zref = 2 * order, np.exp(1j * np.pi * (fc1 + fc2))
    elif response == "bs":
        z, p, k = signal.lp2bs_zpk(z, p, k, wo=np.sqrt(w1 * w2), bw=w2 - w1)
        count, zref = 2 * order, 1.0
    else:
        raise SystemExit("unknown response " + response)
    if transform == "matchedz":
        zd, pd = np.exp(z), np.exp(p)
    else:
        zd, pd, k = signal.bilinear_zpk(z, p, k, fs=1.0)
    b, a = signal.zpk2tf(zd, pd, 1.0)
    b = np.real(np.atleast_1d(b))
    a = np.real(np.atleast_1d(a))
    assert len(a) == count + 1 and len(b) <= count + 1
    b = np.concatenate([b, np.zeros(count + 1 - len(b))])
    b = b / gain_at(b, a, zref)
    print(" ".join("%.17g" % v for v in b))
    print(" ".join("%.17g" % v for v in a[1:]))


def bessel():
    for n in range(1, 11):
        p = signal.besselap(n, norm="mag")[1]
        real = sorted([q for q in p if abs(q.imag) < 1e-14], key=lambda q: q.real)
        upper = sorted([q for q in p if q.imag > 1e-14], key=lambda q: q.imag)
        for q in real:
            print("%.17g 0" % q.real)
        for q in upper:
            print("%.17g %.17g" % (q.real, q.imag))


def biquad(case):
    kind, gain_db, bw, q, slope, f = case.split(",")
    gain_db, bw, q, slope, f = map(float, (gain_db, bw, q, slope, f))
    w0 = 2 * np.pi * f
    c, s = np.cos(w0), np.sin(w0)
    A = 10 ** (gain_db / 40)
    if q != 0:
        alpha = s / (2 * q)
    elif bw != 0:
        alpha = s * np.sinh(np.log(2) / 2 * bw * w0 / s)
    else:
        alpha = s / 2 * np.sqrt((A + 1 / A) * (1 / slope - 1) + 2)
    sa = 2 * np.sqrt(A) * alpha
    if kind == "lp":
        b = [(1 - c) / 2, 1 - c, (1 - c) / 2]
        a = [1 + alpha, -2 * c, 1 - alpha]
    elif kind == "hp":
        b = [(1 + c) / 2, -(1 + c), (1 + c) / 2]
        a = [1 + alpha, -2 * c, 1 - alpha]
    elif kind == "bp":
        b = [alpha, 0, -alpha]
        a = [1 + alpha, -2 * c, 1 - alpha]
    elif kind == "notch":
        b = [1, -2 * c, 1]
        a = [1 + alpha, -2 * c, 1 - alpha]
    elif kind == "ap":
        b = [1 - alpha, -2 * c, 1 + alpha]
        a = [1 + alpha, -2 * c, 1 - alpha]
    elif kind == "peak":
        b = [1 + alpha * A, -2 * c, 1 - alpha * A]
        a = [1 + alpha / A, -2 * c, 1 - alpha / A]
    elif kind == "lowshelf":
        b = [A * ((A + 1) - (A - 1) * c + sa), 2 * A * ((A - 1) - (A + 1) * c),
             A * ((A + 1) - (A - 1) * c - sa)]
        a = [(A + 1) + (A - 1) * c + sa, -2 * ((A - 1) + (A + 1) * c),
             (A + 1) + (A - 1) * c - sa]
    elif kind == "highshelf":
        b = [A * ((A + 1) + (A - 1) * c + sa), -2 * A * ((A - 1) + (A + 1) * c),
             A * ((A + 1) + (A - 1) * c - sa)]
        a = [(A + 1) - (A - 1) * c + sa, 2 * ((A - 1) - (A + 1) * c),
             (A + 1) - (A - 1) * c - sa]
    else:
        raise SystemExit("unknown biquad type " + kind)
    b = np.array(b) / a[0]
    a = np.array(a) / a[0]

    # The formulas' defining properties, so that a slip in them shows here.
    def mag(w):
        return abs(signal.freqz(b, a, worN=[w])[1][0])
    Q = s / (2 * alpha)
    checks = {
        "lp": [(w0, Q), (0.0, 1.0)],
        "hp": [(w0, Q), (np.pi, 1.0)],
        "bp": [(w0, 1.0)],
        "notch": [(w0, 0.0), (0.0, 1.0)],
        "ap": [(0.3, 1.0), (w0, 1.0), (2.5, 1.0)],
        "peak": [(w0, A * A), (0.0, 1.0)],
        "lowshelf": [(0.0, A * A), (np.pi, 1.0), (w0, A)],
        "highshelf": [(np.pi, A * A), (0.0, 1.0), (w0, A)],
    }[kind]
    for w, expected in checks:
        assert abs(mag(w) - expected) <= 1e-9 * max(1.0, expected), (case, w, mag(w), expected)
    print(" ".join("%.17g" % v for v in list(b) + list(a[1:])))


def main():
    mode, cases = sys.argv[1], sys.argv[2:]
    if mode == "iir":
        for case in cases:
            iir(case)
    elif mode == "bessel":
        bessel()
    elif mode == "biquad":
        for case in cases:
            biquad(case)
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
