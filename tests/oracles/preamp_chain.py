#!/usr/bin/env python3
"""The preamp's signal chain modelled from its description, for one channel at the host rate
(oversampling 1), with the tone stack flat (bass and treble 0.5: the inverter before it and
its own inversion cancel), input 0.5 (unity input gain), gain 0.5 and volume 0.5:

  interpolator  the Butterworth low-pass of order 10, corner 0.47 of the rate, as
                second-order sections (scipy.signal.butter, float32 coefficients)
  first stage   table T1 (plate voltage by input voltage)
  second stage  cheap:   the coupling network the volume-control handler solves: both
                         capacitors by the trapezoidal rule, the source resistance 1/T4 at
                         its input and the grid drawing the grid-conductance table's current
                         (from T3), solved to full precision; then table T2;
                circuit: the coupling network solved per sample: the source v behind the
                         admittance T4 (read at the previous sample's v), 0.15 uF (backward
                         Euler), the 100 kohm potentiometer at 0.1 (gain taper of 0.5), 75 pF
                         (trapezoidal) and the grid drawing T3 from its node, solved to full
                         precision; the plate is T2 at the grid voltage
  decimator     the interpolator's low-pass again
  DC block      y = x - x1 + 0.9995 y1, then the volume 0.01

The tables are read in float32 as the engine's lookup elements read them; the filters and
both second stages run in double. The chain starts from rest (all states 0) and runs the effect's
settling first: SETTLE zero samples, whose output is not printed.

usage: preamp_chain.py TABLES.cpp cheap|circuit SAMPLES SETTLE SEED [SEED ...]
  prints, per seed, SAMPLES input values (float32, a seeded mix of tones with envelopes
  and a pluck-like burst) and then SAMPLES output values, one per line.
"""
import math
import re
import sys

import numpy as np
from scipy import signal as sps


f32 = np.float32
RATE = 48000.0


def tables(path):
    text = open(path).read()
    out = {}
    for name in ("t1", "t2", "t3", "t4"):
        m = re.search(r"const float %s\[\d+\] = \{(.*?)\};" % name, text, re.S)
        out[name] = np.array([float(v.strip().rstrip("f")) for v in m.group(1).split(",") if v.strip()],
                             dtype=f32)
    return out


class Lookup:
    """A uniform table read as the engine's lookup elements read it: the first entry below
    the table and through its first step, linear inside, the last entry beyond the end.
    Arrays are read in float32 as the elements compute; single values (inside the
    per-sample loops) in double."""

    def __init__(self, values, vin_min, delta):
        self.v = np.asarray(values, dtype=f32)
        self.values = [float(x) for x in self.v]
        self.n = len(values)
        self.vin_min = f32(vin_min)
        self.delta = f32(delta)
        self.inverse = f32(1.0) / self.delta

    def array(self, x):
        x = np.asarray(x, dtype=f32)
        u = x - self.vin_min
        i = np.trunc(u * self.inverse)
        inside = (i > 0) & (i < self.n - 1)
        k = np.where(inside, i, 0).astype(np.int64)
        a, b = self.v[k], self.v[np.minimum(k + 1, self.n - 1)]
        y = a + self.inverse * ((b - a) * (u - k.astype(f32) * self.delta))
        return np.where(inside, y, np.where(i <= 0, self.v[0], self.v[-1])).astype(f32)

    def __call__(self, x):
        u = x - float(self.vin_min)
        t = u * float(self.inverse)
        i = int(t) if t < self.n else self.n
        if i <= 0:
            return self.values[0]
        if i >= self.n - 1:
            return self.values[-1]
        a, b = self.values[i], self.values[i + 1]
        return a + (b - a) * (u - i * float(self.delta)) * float(self.inverse)


def resampler(x):
    sos = sps.butter(10, 2.0 * 0.47, output="sos").astype(f32).astype(float)
    return sps.sosfilt(sos, np.asarray(x, dtype=float))


def cheap_stage(v, t):
    """The coupling network with both capacitors by the trapezoidal rule, the source
    resistance 1/T4 read at this sample's plate voltage and the grid drawing yg(g) g, with
    yg the grid-conductance table from T3: per sample, nodal analysis of the plate node p,
    the potentiometer's top and the grid g, each capacitor as its companion conductance
    G = 2 C / dt and current source J = G v + i of the sample before. The linear part gives
    the grid's open-circuit voltage and source resistance; the grid's own current then sets
    g, solved to full precision."""
    rp = Lookup(f32(1.0) / t["t4"], 52, 1).array(v).astype(float)
    raw = np.full(len(t["t3"]), f32(1e10))
    conducting = np.arange(4104, len(raw))
    raw[4104:] = ((-8.0 + 0.002 * conducting) / t["t3"][4104:].astype(float)).astype(f32)
    yg = Lookup(f32(1.0) / raw.astype(f32), -8, 0.002)
    rpot, c1, c2 = 100000.0, 1.5e-7, 7.5e-11
    wiper = float(f32(0.1))
    ga, gb = 1.0 / (rpot * wiper), 1.0 / (rpot * (1.0 - wiper))
    g1, g2 = 2.0 * RATE * c1, 2.0 * RATE * c2
    j1 = j2 = 0.0  # the capacitors' companion currents
    grid = np.empty(len(v))
    for n, x in enumerate(v.astype(float)):
        gs = 1.0 / rp[n]
        a = np.array([[gs + g1, -g1, 0.0],
                      [-g1, g1 + gb, -gb],
                      [0.0, -gb, gb + ga + g2]])
        inverse = np.linalg.inv(a)
        open_circuit = inverse @ np.array([gs * x + j1, -j1, j2])
        # Node voltages with the grid drawing ig: open_circuit - inverse[:, 2] ig.
        vth, rth = open_circuit[2], inverse[2, 2]
        low, high = min(vth, 0.0) - 1.0, max(vth, 0.0) + 1.0
        for _ in range(64):  # bisection on g + rth yg(g) g = vth, rising in g
            g = 0.5 * (low + high)
            if g + rth * yg(g) * g > vth:
                high = g
            else:
                low = g
        g = 0.5 * (low + high)
        p, top, vg = open_circuit - inverse[:, 2] * (yg(g) * g)
        i1 = g1 * (p - top) - j1
        i2 = g2 * vg - j2
        j1 = g1 * (p - top) + i1
        j2 = g2 * vg + i2
        grid[n] = vg
    return Lookup(t["t2"], -8, 0.002).array(grid)


def circuit_stage(v, t):
    admittance = Lookup(t["t4"], 52, 1)
    t3 = Lookup(t["t3"], -8, 0.002)
    wiper = min(max(float(f32(0.1)), 0.001), 0.999)
    ra, rb = 1e5 * wiper, 1e5 * (1.0 - wiper)
    c1, c2 = 0.15e-6, 75e-12
    dt = 1.0 / RATE
    g2 = 2.0 * c2 / dt
    vcap = 0.0      # voltage across the coupling capacitor
    vg = 0.0        # grid voltage
    ic2 = 0.0       # current into the grid capacitor
    previous = 0.0  # the input node's voltage at the previous sample
    grid = np.empty(len(v))
    for n, x in enumerate(v.astype(float)):
        series = 1.0 / (1.0 / admittance(previous) + rb + dt / c1)
        # The grid node: series (x - g - vcap) = g / ra + g2 (g - vg) - ic2 + T3(g), i.e.
        # a - b g = T3(g) with b > 0 and T3 rising: Newton on the piecewise-linear
        # table, bracketed.
        a = series * (x - vcap) + g2 * vg + ic2
        b = series + 1.0 / ra + g2
        low, high = -50.0, a / b
        g = high
        for _ in range(100):
            r = a - b * g - t3(g)
            if r == 0.0:
                break
            if r > 0.0:
                low = g
            else:
                high = g
            if high - low < 1e-12:
                break
            slope = b + (t3(g + 1e-7) - t3(g)) / 1e-7
            step = g + r / slope
            g = step if low < step < high else 0.5 * (low + high)
        vcap += series * (x - g - vcap) * dt / c1
        ic2 = g2 * (g - vg) - ic2
        vg = g
        previous = x
        grid[n] = g
    return Lookup(t["t2"], -8, 0.002).array(grid)


def dc_block(x):
    y = sps.lfilter([1.0, -1.0], [1.0, float(f32(-0.9995))], x.astype(float))
    return (y * float(f32(0.01))).astype(f32)


def chain(x, t, mode):
    v = resampler(x.astype(float)).astype(f32)
    first = Lookup(t["t1"], -2, 0.002).array(v)
    second = cheap_stage(first, t) if mode == "cheap" else circuit_stage(first, t)
    return dc_block(resampler(second.astype(float)).astype(f32))


def signal(samples, seed):
    rng = np.random.default_rng(seed)
    time = np.arange(samples) / RATE
    f0 = rng.uniform(100.0, 300.0)
    envelope = 0.5 + 0.5 * np.sin(2.0 * np.pi * rng.uniform(2.0, 6.0) * time)
    x = 0.6 * envelope * np.sin(2.0 * np.pi * f0 * time) + 0.15 * np.sin(2.0 * np.pi * 3.7 * f0 * time)
    burst = int(samples * 0.6)
    x[burst:] += 0.8 * np.exp(-(time[burst:] - time[burst]) * 40.0) * rng.uniform(-1.0, 1.0, samples - burst)
    return x.astype(f32)


def main():
    path, mode, samples, settle = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    t = tables(path)
    for seed in sys.argv[5:]:
        x = signal(samples, int(seed))
        y = chain(np.concatenate([np.zeros(settle, dtype=f32), x]), t, mode)[settle:]
        print("\n".join(repr(float(v)) for v in x))
        print("\n".join(repr(float(v)) for v in y))


if __name__ == "__main__":
    main()
