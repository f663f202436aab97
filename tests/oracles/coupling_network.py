#!/usr/bin/env python3
"""Digital coefficients of the coupling network between two tube stages.

usage: coupling_network.py FS WIPER RP YG [FS WIPER RP YG ...]

The network: a source of internal resistance RP, a 150 nF capacitor to the top of a 100 kOhm
potentiometer whose wiper sits WIPER of the way up from ground, and 75 pF with the grid
conductance YG from the wiper to ground. Its transfer function from source to wiper is
solved from the circuit's equations (sympy), discretised at the rate FS by the bilinear
transform without prewarping (scipy), and printed per case as b0 b1 b2 a1 a2.
"""
import sys

import sympy as sp
from scipy import signal

C1, C2, RPOT = sp.Rational(15, 100000000), sp.Rational(75, 10 ** 12), 100000


def network():
    """V(wiper)/V(source) as numerator and denominator polynomials in s."""
    s, ra, rb, rp, yg = sp.symbols("s Ra Rb rp yg")
    vs, vc, vt, vw, i = sp.symbols("Vs Vc Vt Vw i")  # i: the series current through C1 and Rb
    equations = [
        sp.Eq(vs - vc, rp * i),                          # the source's own resistance
        sp.Eq((vc - vt) * s * C1, i),                    # the coupling capacitor
        sp.Eq(vt - vw, rb * i),                          # potentiometer, top to wiper
        sp.Eq(ra * i, vw * (1 + ra * (s * C2 + yg))),    # wiper to ground: Ra, C2 and the grid
    ]
    solution = sp.solve(equations, [vc, vt, vw, i], dict=True)[0]
    num, den = sp.fraction(sp.cancel(solution[vw] / vs))
    return (s, ra, rb, rp, yg), sp.Poly(num, s), sp.Poly(den, s)


def main(argv):
    (s, ra, rb, rp, yg), num, den = network()
    values = argv[1:]
    for fs, wiper, source, grid in zip(*[iter(values)] * 4):
        subs = {ra: RPOT * sp.Float(wiper, 30), rb: RPOT * (1 - sp.Float(wiper, 30)),
                rp: sp.Float(source, 30), yg: sp.Float(grid, 30)}
        b = [float(c.subs(subs)) for c in num.all_coeffs()]
        a = [float(c.subs(subs)) for c in den.all_coeffs()]
        bz, az = signal.bilinear(b, a, float(fs))
        bz = [0.0] * (3 - len(bz)) + list(bz)
        print(" ".join(repr(float(v)) for v in (bz[0], bz[1], bz[2], az[1], az[2])))


if __name__ == "__main__":
    main(sys.argv)
