#!/usr/bin/env python3
"""Reference solutions of small nonlinear circuits from ngspice, with behavioural sources.

usage: nonlinear_spice.py CASE ANALYSIS [name=value ...]

CASE      diode   input source -> R -> node d; exponential diode d -> 0
                  (B source I = is*(exp(v/vt)-1)); optional capacitor c from d to 0
          table   input source -> R -> node g; capacitor c from g to 0; a table amplifier:
                  node out held at pwl(v(g)) of the Vout table, node g drawing pwl(v(g)) of
                  the Iin table (tables on the grid vmin + k*dv, k < n)
          stage   a tube stage: source at node 1 -> rp -> P -> Cp -> POT1; potentiometer
                  of 100k from GND (wiper fraction w) through G2 to POT1; Cpg2 at G2; the
                  tube as P2 = vp(v(G2)) drawing ig(v(G2)) from G2, both clamped to the
                  table range -8 ... 10 V
ANALYSIS  op      prints the node voltages (diode: d; table: g out; stage: G2 P2)
          tran    input offset + amp*sin(2 pi freq t) from a zero state; prints the output
                  node (diode: d; table: out; stage: P2) at t = k/fs for k from first to
                  samples-1, one value per line

The table amplifier's tables and the stage's tube curves are defined here and, with the
same formulas, in the tests.
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

DEFAULTS = {
    "diode": dict(vin=5.0, r=1000.0, is_=1e-6, vt=0.2, c=0.0),
    "table": dict(vin=1.0, r=10000.0, c=10e-9, vmin=-4.0, dv=0.25, n=33),
    "stage": dict(vin=102.0, rp=40000.0, w=0.5),
}
TRAN = dict(offset=0.0, amp=1.0, freq=200.0, fs=48000.0, samples=2000, first=0)


def table_vout(v):
    return 5.0 - 4.0 * np.tanh(v)


def table_iin(v):
    return 1e-5 * np.maximum(v, 0.0) ** 2


def pwl(values_v, values_y):
    return ", ".join("%.9g, %.9g" % (float(a), float(b)) for a, b in zip(values_v, values_y))


def netlist(case, p, tran):
    lines = ["* %s" % case]
    node_in = "1" if case == "stage" else "in"
    if tran:
        lines.append("Vin %s 0 DC 0 SIN(%.12g %.12g %.12g)" % (node_in, p["offset"], p["amp"], p["freq"]))
    else:
        lines.append("Vin %s 0 DC %.12g" % (node_in, p["vin"]))
    if case == "diode":
        lines.append("R1 in d %.12g" % p["r"])
        lines.append("Bd d 0 I = %.12g*(exp(v(d)/%.12g)-1)" % (p["is_"], p["vt"]))
        if p["c"] > 0:
            lines.append("C1 d 0 %.12g" % p["c"])
    elif case == "table":
        n = int(p["n"])
        grid = p["vmin"] + np.arange(n) * p["dv"]
        vout = table_vout(grid).astype(np.float32)
        iin = table_iin(grid).astype(np.float32)
        lines.append("R1 in g %.12g" % p["r"])
        if p["c"] > 0:
            lines.append("C1 g 0 %.12g" % p["c"])
        lines.append("Bi g 0 I = pwl(v(g), %s)" % pwl(grid, iin))
        lines.append("Bo out 0 V = pwl(v(g), %s)" % pwl(grid, vout))
        lines.append("Rl out 0 100k")
    elif case == "stage":
        w = min(max(p["w"], 0.001), 0.999)
        lines.append("Rp 1 P %.12g" % p["rp"])
        lines.append("Cp P POT1 0.15u")
        lines.append("Rpa G2 0 %.12g" % (w * 1e5))
        lines.append("Rpb POT1 G2 %.12g" % ((1.0 - w) * 1e5))
        lines.append("Cpg2 G2 0 75p")
        vg = "min(max(v(G2),-8),10)"
        lines.append("Bg G2 0 I = 2e-5*pow(0.1*ln(1+exp(%s/0.1)),1.5)" % vg)
        lines.append("Bp P2 0 V = 155-150/(1+exp(-(%s-0.5)/0.6))" % vg)
        lines.append("Rl P2 0 1meg")
    else:
        sys.exit("unknown case " + case)
    return lines


def run(lines, analysis, vectors, options="reltol=1e-6 abstol=1e-12 vntol=1e-9 method=trap"):
    """Runs the netlist lines with the analysis commands; returns wrdata's rows (the scale,
    then each vector)."""
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data.txt")
        deck = os.path.join(tmp, "deck.cir")
        control = [".options " + options,
                   ".control", "set wr_singlescale", "option numdgt=12"] + analysis + [
                   "wrdata %s %s" % (data, " ".join(vectors)), "quit 0", ".endc", ".end"]
        with open(deck, "w") as f:
            f.write("\n".join(lines + control) + "\n")
        result = subprocess.run(["ngspice", "-b", deck], capture_output=True, text=True)
        if not os.path.exists(data):
            sys.stderr.write(result.stdout + result.stderr)
            sys.exit("ngspice produced no data")
        rows = [r.split() for r in open(data).read().splitlines() if r.strip()]
    return np.array([[float(v) for v in r] for r in rows])


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    case, analysis = argv[1], argv[2]
    p = dict(DEFAULTS.get(case, {}))
    p.update(TRAN)
    for item in argv[3:]:
        key, value = item.split("=", 1)
        key = "is_" if key == "is" else key
        p[key] = float(value)
    outputs = {"diode": ["v(d)"], "table": ["v(g)", "v(out)"], "stage": ["v(G2)", "v(P2)"]}[case]
    if analysis == "op":
        data = run(netlist(case, p, False), ["op"], outputs)
        print(" ".join("%.12g" % v for v in data[0][1:]))
    elif analysis == "tran":
        fs = p["fs"]
        samples = int(p["samples"])
        stop = (samples - 1) / fs
        step = 1.0 / fs
        tran = ["tran %.12g %.12g 0 %.12g uic" % (step, stop, step / 20.0), "linearize"]
        data = run(netlist(case, p, True), tran, [outputs[-1]])
        times, values = data[:, 0], data[:, 1]
        grid = np.arange(samples) / fs
        sampled = np.interp(grid, times, values)
        for v in sampled[int(p["first"]):]:
            print("%.12g" % v)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
