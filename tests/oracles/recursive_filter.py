#!/usr/bin/env python3
"""Reference outputs for the recursive filter elements, in single precision.

Coefficients follow the element convention: B lists b0 ... bn, A lists a1 ... an (the
leading 1 of the denominator is implied). Lists are given as "v|v|v".

Modes (every number printed on its own line, float32 values with 9 significant digits):

  df1 <kind> <B> <A> <signal> <n> <seed>
      kind: biquad | first | third | natural
      prints n inputs, n outputs of scipy.signal.lfilter on float32 data, then n outputs of a
      float32 direct-form-I loop summed in the element's own order:
        biquad : b0*x + b1*x1 + b2*x2 - a1*y1 - a2*y2
        first  : b1*x1 + b0*x - a1*y1
        third  : b1*x1 + b0*x + b2*x2 + b3*x3 - a1*y1 - a2*y2 - a3*y3
        natural: sum of b_i*x(k-i) in i order, then minus a_i*y(k-i) in i order

  butter <order> <wn> <signal> <n> <seed> [<order> <wn> <signal> <n> <seed> ...]
      for each design: the order+1 B values and order A values of a Butterworth low-pass
      (rounded to float32), n inputs, then n outputs of lfilter on float32 data with them.

  diff <gain> <mode> <constant> <n> <seed> [<gain> <mode> <constant> <n> <seed> ...]
      mode: none | plus | minus (the port replaced by the constant)
      prints n "plus" inputs, n "minus" inputs, then n outputs of the differential filter in
      float32: for n > 3 the vector form (G*P + (-G)*M, G*C + (-G)*M, -(G*C) + G*P), for
      shorter blocks (P - M)*G, (C - M)*G, (P - C)*G.

Signals: impulse (1 then 0), step (all 1), random (uniform in [-1, 1), numpy default_rng(seed)).
"""
import sys

import numpy as np
from scipy import signal as sps

f32 = np.float32


def parse_list(text):
    return np.array([float(v) for v in text.split("|") if v != ""], dtype=f32)


def make_signal(kind, n, seed):
    if kind == "impulse":
        x = np.zeros(n, dtype=f32)
        if n:
            x[0] = 1
        return x
    if kind == "step":
        return np.ones(n, dtype=f32)
    if kind == "random":
        return np.random.default_rng(seed).uniform(-1.0, 1.0, n).astype(f32)
    raise SystemExit("unknown signal " + kind)


def emit(values):
    for v in values:
        print("%.9g" % float(v))


def lfilter32(b, a, x):
    den = np.concatenate(([f32(1)], a)).astype(f32)
    y = sps.lfilter(b.astype(f32), den, x.astype(f32))
    assert y.dtype == np.float32
    return y


def df1(kind, b, a, x):
    order = max(len(b) - 1, len(a))
    xs = [f32(0)] * (order + 1)  # xs[i] = x(k-i)
    ys = [f32(0)] * (order + 1)  # ys[i] = y(k-i), ys[0] unused
    out = np.zeros(len(x), dtype=f32)
    for k, xk in enumerate(x):
        xs = [f32(xk)] + xs[:-1]
        if kind == "biquad":
            y = b[0] * xs[0] + b[1] * xs[1]
            y = y + b[2] * xs[2]
            y = y - a[0] * ys[1]
            y = y - a[1] * ys[2]
        elif kind == "first":
            y = b[1] * xs[1] + b[0] * xs[0]
            y = y - a[0] * ys[1]
        elif kind == "third":
            y = b[1] * xs[1] + b[0] * xs[0]
            y = y + b[2] * xs[2]
            y = y + b[3] * xs[3]
            y = y - a[0] * ys[1]
            y = y - a[1] * ys[2]
            y = y - a[2] * ys[3]
        else:
            y = f32(0)
            for i in range(len(b)):
                y = f32(y + b[i] * xs[i])
            for i in range(len(a)):
                y = f32(y - a[i] * ys[i + 1])
        y = f32(y)
        out[k] = y
        ys = [f32(0), y] + ys[1:-1]
    return out


def main(argv):
    mode = argv[1]
    if mode == "df1":
        kind, b, a = argv[2], parse_list(argv[3]), parse_list(argv[4])
        x = make_signal(argv[5], int(argv[6]), int(argv[7]))
        emit(x)
        emit(lfilter32(b, a, x))
        emit(df1(kind, b, a, x))
    elif mode == "butter":
        # Several designs may follow one another, five arguments each.
        rest = argv[2:]
        for i in range(0, len(rest), 5):
            order, wn, sig, n, seed = rest[i:i + 5]
            bd, ad = sps.butter(int(order), float(wn))
            b = bd.astype(f32)
            a = (ad[1:] / ad[0]).astype(f32)
            x = make_signal(sig, int(n), int(seed))
            emit(b)
            emit(a)
            emit(x)
            emit(lfilter32(b, a, x))
    elif mode == "diff":
        # Several cases may follow one another, five arguments each.
        rest = argv[2:]
        for i in range(0, len(rest), 5):
            g, how, c = f32(float(rest[i])), rest[i + 1], f32(float(rest[i + 2]))
            n, seed = int(rest[i + 3]), int(rest[i + 4])
            rng = np.random.default_rng(seed)
            p = rng.uniform(-1.0, 1.0, n).astype(f32)
            m = rng.uniform(-1.0, 1.0, n).astype(f32)
            if how == "none":
                o = (g * p + (-g) * m) if n > 3 else (p - m) * g
            elif how == "plus":
                o = (g * c + (-g) * m) if n > 3 else (c - m) * g
            elif how == "minus":
                o = (-(g * c) + g * p) if n > 3 else (p - c) * g
            else:
                raise SystemExit("unknown mode " + how)
            emit(p)
            emit(m)
            emit(np.asarray(o, dtype=f32))
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main(sys.argv)
