#!/usr/bin/env python3
"""Reference solutions of tube stages from ngspice, the tubes as behavioural sources.

usage: tube_circuits.py CASE TYPE ANALYSIS [name=value ...]

CASE  triode_stage   common-cathode stage: input source -> Cin 100n -> grid, Rg 1meg to 0;
                     155 V -> Rp 100k -> plate; cathode -> Rk 1.2k || Ck 10u to 0;
                     plate -> Cout 100n -> out, Rl 1meg to 0. Prints out.
      pentode_stage  250 V -> Rp 2k -> plate; 250 V -> Rs 1k -> screen; cathode -> Rk 150
                     to 0; grid -> Rg 100k to 0. Prints plate, screen, cathode.
      pentode_cutoff grid held at -30 V; 300 V -> Rp 3k -> plate; 300 V -> Rs 1k -> screen
                     with Cs 100n to 0 (the screen starts from 0 V); cathode grounded.
                     Prints plate, screen.
TYPE  a built-in tube type of the stage's kind
ANALYSIS op    the operating point (capacitors open)
         tran  input offset + amp*sin(2 pi freq t) from the operating point; prints the
               output at t = k/fs for k from 0 to samples-1, one value per line
"""
import sys

import numpy as np

from nonlinear_spice import run
from tube_params import (PENTODES, TRIODES, spice_grid, spice_pentode_plate,
                         spice_pentode_screen, spice_triode_plate)

TRAN = dict(offset=0.0, amp=1.0, freq=300.0, fs=48000.0, samples=1200)


def netlist(case, t, p, tran):
    lines = ["* %s" % case]
    if case == "triode_stage":
        if tran:
            lines.append("Vin in 0 DC 0 SIN(%.12g %.12g %.12g)" % (p["offset"], p["amp"], p["freq"]))
        else:
            lines.append("Vin in 0 DC %.12g" % p["offset"])
        lines += ["Cin in g 100n", "Rg g 0 1meg", "Vb b 0 155", "Rp b p 100k", "Rk k 0 1.2k",
                  "Ck k 0 10u", "Cout p out 100n", "Rl out 0 1meg",
                  "Bp p k I = %s" % spice_triode_plate(t, "v(g,k)", "v(p,k)"),
                  "Bg g k I = %s" % spice_grid(t, "v(g,k)")]
        return lines, ["v(out)"]
    if case == "pentode_stage":
        k = "k"
        lines += ["Vb b 0 250", "Rp b p 2k", "Rs b s 1k", "Rk k 0 150", "Rg g 0 100k"]
    elif case == "pentode_cutoff":
        k = "0"
        lines += ["Vb b 0 300", "Vg g 0 -30", "Rp b p 3k", "Rs b s 1k", "Cs s 0 100n"]
    else:
        sys.exit("unknown case " + case)
    v = lambda node: "v(%s,%s)" % (node, k)
    lines += ["Bp p %s I = %s" % (k, spice_pentode_plate(t, v("g"), v("p"), v("s"))),
              "Bs s %s I = %s" % (k, spice_pentode_screen(t, v("g"), v("s"))),
              "Bg g %s I = %s" % (k, spice_grid(t, v("g")))]
    nodes = ["v(p)", "v(s)", "v(k)"] if case == "pentode_stage" else ["v(p)", "v(s)"]
    return lines, nodes


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    case, name, analysis = argv[1:4]
    t = TRIODES.get(name) if case.startswith("triode") else PENTODES.get(name)
    if t is None:
        sys.exit("unknown type " + name)
    p = dict(TRAN)
    for item in argv[4:]:
        key, value = item.split("=", 1)
        p[key] = float(value)
    if analysis == "op":
        lines, vectors = netlist(case, t, p, False)
        data = run(lines, ["op"], vectors)
        print(" ".join("%.12g" % v for v in data[0][1:]))
    elif analysis == "tran":
        lines, vectors = netlist(case, t, p, True)
        fs, samples = p["fs"], int(p["samples"])
        step = 1.0 / fs
        data = run(lines, ["tran %.12g %.12g 0 %.12g" % (step, (samples - 1) * step, step / 20.0),
                           "linearize"], vectors[:1])
        sampled = np.interp(np.arange(samples) / fs, data[:, 0], data[:, 1])
        for v in sampled:
            print("%.12g" % v)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
