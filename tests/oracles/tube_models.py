#!/usr/bin/env python3
"""Reference values of the tube current models of the built-in types.

usage: tube_models.py triode_sweep TYPE
       tube_models.py pentode_sweep TYPE VSK[,VSK...]
       tube_models.py triode_table TYPE
       tube_models.py grid_table VC,IGC,N,VGKMAX,DELTAVGK [VC,IGC,...]

triode_sweep   ngspice .dc sweep of Vgk and Vpk over behavioural sources of the plate and
               grid currents; one line per point:
                 vgk vpk Ip Ig dIp/dVgk dIp/dVpk dIg/dVgk
               the currents from ngspice, the derivatives from sympy, taken at the limited
               voltages min(Vgk, VgkMax), min(Vpk, VpMax) and 0 where the current is cut off
pentode_sweep  the same for a pentode at each screen voltage VSK; one line per point:
                 vgk vpk vsk Ip Is Ig dIp/dVgk dIp/dVpk dIp/dVsk dIs/dVgk dIs/dVsk dIg/dVgk
triode_table   the plate tables of the type (nodes Vgk = VgkMin + i DeltaVgk, Vpk = j DeltaVpk
               in single precision, current entries below 1e-9 stored as 0) read at random
               points by scipy's RegularGridInterpolator(method="linear"); first line
               "rows cols", then one line per point:
                 vgk vpk I dIdVgk dIdVpk tolI tolGk tolPk
               (the derivative tables are read at Vpk limited to VpMax and Vgk to VgkMax; the
               current at Vgk limited only, continuing the last cell past the last column;
               tol* is how far the lookup may be off: rounding of the blend and of the node
               positions times the cell's slopes)
grid_table     for each parameter set the power-law grid table (x = i DeltaVgk, count =
               trunc(VgkMax / DeltaVgk) + 2, entries of 1e-9 A or less and the first two
               stored as 0) read at 300 random x by RegularGridInterpolator; a line "count",
               then per point:
                 vgk I dIdVgk tolI tolD
"""
import sys

import numpy as np
import sympy as sp
from scipy.interpolate import RegularGridInterpolator

from nonlinear_spice import run
from tube_params import (PENTODES, TRIODES, np_grid, np_grid_derivative, np_triode_plate,
                         spice_grid, spice_pentode_plate, spice_pentode_screen,
                         spice_triode_plate)

f32 = np.float32

# sympy: the conducting branch of each current, in the variables below.
VG, VP, VS = sp.symbols("vg vp vs", real=True)


def sym_triode_plate(t):
    s = sp.sqrt(VP * VP + t["Kvb"])
    e1 = VP / t["Kp"] * sp.log(1 + sp.exp(t["Kp"] * (1 / sp.Float(t["mu"]) + (VG + t["Vct"]) / s)))
    return 2 * e1 ** t["Ex"] / t["Kg"]


def sym_pentode_plate(t):
    e1 = VS / t["Kp"] * sp.log(1 + sp.exp(t["Kp"] * (1 / sp.Float(t["mu"]) + VG / VS)))
    return 2 * e1 ** t["Ex"] / t["Kg1"] * sp.atan(VP / t["Kvb"])


def sym_pentode_screen(t):
    return (VG + VS / t["mu"]) ** sp.Rational(3, 2) / t["Kg2"]


def ngspice_dc(lines, sweep, vectors):
    # Tight tolerances: each point's Newton iteration starts from the previous point.
    data = run(lines, [sweep], vectors, options="reltol=1e-10 abstol=1e-18 vntol=1e-12")
    return data[:, 1:]


def derivative(expr, variables):
    """The partial derivatives of expr, as numpy functions of the variables."""
    return [sp.lambdify(variables, sp.diff(expr, v), "numpy") for v in variables]


def triode_sweep(name):
    t = TRIODES[name]
    lines = ["* %s" % name, "Vg g 0 0", "Vp p 0 0",
             "Bip ip 0 V = %s" % spice_triode_plate(t, "v(g)", "v(p)"), "Rip ip 0 1",
             "Big ig 0 V = %s" % spice_grid(t, "v(g)"), "Rig ig 0 1"]
    vmin, vmax = t["VgkMin"] - 1.0, t["VgkMax"] + 1.0
    data = ngspice_dc(lines, "dc Vp 0 %g 10 Vg %g %g 0.25" % (t["VpMax"] + 50, vmin, vmax),
                      ["v(g)", "v(p)", "v(ip)", "v(ig)"])
    vgk = data[:, 0].astype(np.float32).astype(np.float64)
    vpk = data[:, 1].astype(np.float32).astype(np.float64)
    on = (vpk > 0) & (vgk >= t["VgkMin"])
    gg, pp = np.minimum(vgk, t["VgkMax"]), np.minimum(np.maximum(vpk, 1.0), t["VpMax"])
    with np.errstate(all="ignore"):
        d_gk, d_pk = (np.where(on, f(gg, pp), 0.0) for f in derivative(sym_triode_plate(t), (VG, VP)))
    x = vgk + t["Vc"]
    d_g = np_grid_derivative(t, x)
    for k in range(len(data)):
        print(" ".join("%.12g" % v for v in (vgk[k], vpk[k], data[k, 2], data[k, 3], d_gk[k],
                                              d_pk[k], d_g[k])))


def pentode_sweep(name, screens):
    t = PENTODES[name]
    plate = derivative(sym_pentode_plate(t), (VG, VP, VS))
    screen = derivative(sym_pentode_screen(t), (VG, VS))
    for vsk in screens:
        lines = ["* %s" % name, "Vg g 0 0", "Vp p 0 0", "Vs s 0 %.12g" % vsk,
                 "Bip ip 0 V = %s" % spice_pentode_plate(t, "v(g)", "v(p)", "v(s)"), "Rip ip 0 1",
                 "Bis is 0 V = %s" % spice_pentode_screen(t, "v(g)", "v(s)"), "Ris is 0 1",
                 "Big ig 0 V = %s" % spice_grid(t, "v(g)"), "Rig ig 0 1"]
        data = ngspice_dc(lines, "dc Vp -50 600 25 Vg %g 2 %g" % (t["VgkMin"], -t["VgkMin"] / 16),
                          ["v(g)", "v(p)", "v(ip)", "v(is)", "v(ig)"])
        vgk = data[:, 0].astype(np.float32).astype(np.float64)
        vpk = data[:, 1].astype(np.float32).astype(np.float64)
        vs = np.full_like(vgk, vsk)
        s = vgk + vsk / t["mu"]
        with np.errstate(all="ignore"):
            dp = [np.broadcast_to(f(vgk, vpk, vs), vgk.shape) for f in plate]
            ds = [np.where(s > 0, f(vgk, vs), 0.0) for f in screen]
        dg = np_grid_derivative(t, vgk + t["Vc"])
        for k in range(len(data)):
            values = [vgk[k], vpk[k], vsk] + list(data[k, 2:5]) + [d[k] for d in dp + ds] + [dg[k]]
            print(" ".join("%.12g" % v for v in values))


def tolerance(table, i, j, steps, shifts):
    """What the lookup may differ from RegularGridInterpolator by in cell (i, j). The library
    blends with weights such as DeltaVgk + vg0 - Vgk, each rounded to the precision of the
    voltages (shifts), and takes a cell to be one nominal step wide, though its nodes sit at
    rounded positions: errors of the corner values times shift / step, and of the cell's
    slopes times shift."""
    t00, t10, t01, t11 = table[i, j], table[i + 1, j], table[i, j + 1], table[i + 1, j + 1]
    corners = np.max(np.abs(np.stack([t00, t10, t01, t11])), axis=0)
    by_row = np.maximum(np.abs(t10 - t00), np.abs(t11 - t01)) / steps[0]
    by_col = np.maximum(np.abs(t01 - t00), np.abs(t11 - t10)) / steps[1]
    return (corners * (1e-5 + shifts[0] / steps[0] + shifts[1] / steps[1]) +
            by_row * shifts[0] + by_col * shifts[1])


def triode_table(name):
    t = TRIODES[name]
    dvg, dvp = f32(t["DeltaVgk"]), f32(t["DeltaVpk"])
    vgk_min, vgk_max, vp_max = f32(t["VgkMin"]), f32(t["VgkMax"]), f32(t["VpMax"])
    rows = int(np.trunc((vgk_max - vgk_min) * (f32(1) / dvg))) + 1
    cols = int(np.trunc(vp_max * (f32(1) / dvp))) + 1
    vg_nodes = vgk_min + np.arange(rows, dtype=np.float32) * dvg
    vp_nodes = np.arange(cols, dtype=np.float32) * dvp
    G, P = np.meshgrid(vg_nodes.astype(np.float64), vp_nodes.astype(np.float64), indexing="ij")
    current = np_triode_plate(t, G, P).astype(np.float32)
    current[current < 1e-9] = 0.0
    on = (P > 0) & (G >= t["VgkMin"]) & (np_triode_plate(t, G, P) > 0)
    d_gk, d_pk = (sp.lambdify((VG, VP), sp.diff(sym_triode_plate(t), v), "numpy") for v in (VG, VP))
    with np.errstate(all="ignore"):
        by_gk = np.where(on, d_gk(np.minimum(G, t["VgkMax"]), np.minimum(P, t["VpMax"])), 0.0)
        by_pk = np.where(on, d_pk(np.minimum(G, t["VgkMax"]), np.minimum(P, t["VpMax"])), 0.0)
    by_gk = by_gk.astype(np.float32)
    by_pk = by_pk.astype(np.float32)

    rng = np.random.default_rng(12)
    n = 400
    vg_q = rng.uniform(t["VgkMin"], t["VgkMax"] + 0.5, n).astype(np.float32)
    vp_q = rng.uniform(0.01, t["VpMax"] + 40, n).astype(np.float32)
    # A few points on the edges: at VgkMin, at and just below VgkMax, just above 0 V.
    vg_q[:4] = [vgk_min, vgk_max, np.nextafter(vgk_max, f32(0)), f32(0)]
    vp_q[:4] = [f32(100), f32(1e-6), f32(t["VpMax"]), f32(0.5)]
    axes = (vg_nodes.astype(np.float64), vp_nodes.astype(np.float64))
    steps = (float(dvg), float(dvp))
    shifts = (float(np.spacing(max(abs(vgk_min), abs(vgk_max)))), float(np.spacing(vp_max)))

    def read(table, g_, p_):
        f = RegularGridInterpolator(axes, table.astype(np.float64), method="linear",
                                    bounds_error=False, fill_value=None)
        i = np.clip(np.searchsorted(axes[0], g_, side="right") - 1, 0, rows - 2)
        j = np.clip(np.searchsorted(axes[1], p_, side="right") - 1, 0, cols - 2)
        return f(np.stack([g_, p_], axis=1)), tolerance(table.astype(np.float64), i, j, steps, shifts)

    g_lim = np.minimum(vg_q, vgk_max).astype(np.float64)
    i_val, i_scale = read(current, g_lim, vp_q.astype(np.float64))
    p_lim = np.minimum(vp_q, vp_max).astype(np.float64)
    dg_val, dg_scale = read(by_gk, g_lim, p_lim)
    dp_val, dp_scale = read(by_pk, g_lim, p_lim)
    print(rows, cols)
    for k in range(n):
        print(" ".join("%.9g" % v for v in (vg_q[k], vp_q[k])) + " " +
              " ".join("%.12g" % v for v in (i_val[k], dg_val[k], dp_val[k], i_scale[k],
                                              dg_scale[k], dp_scale[k])))


def grid_table(vc, igc, n_, vgk_max, delta):
    t = dict(Vc=vc, Igc=igc, N=n_, VgkMax=vgk_max)
    d = f32(delta)
    count = int(np.trunc(f32(vgk_max) / d)) + 2
    x_nodes = np.arange(count, dtype=np.float32) * d
    current = np_grid(t, x_nodes.astype(np.float64)).astype(np.float32)
    current[current <= 1e-9] = 0.0
    current[:2] = 0.0
    slope = np_grid_derivative(t, x_nodes.astype(np.float64)).astype(np.float32)
    axes = (x_nodes.astype(np.float64),)
    read_i = RegularGridInterpolator(axes, current.astype(np.float64), method="linear")
    read_d = RegularGridInterpolator(axes, slope.astype(np.float64), method="linear")
    rng = np.random.default_rng(7)
    vgk = rng.uniform(-vc - 1.0, vgk_max - vc + 1.0, 300).astype(np.float32)
    below_max = f32(float(np.nextafter(f32(vgk_max), f32(0))) - vc)
    vgk[:3] = [f32(-vc), below_max, f32(float(d) * 1.5 - vc)]
    print(count)
    for v in vgk:
        x = float(f32(float(v) + vc))
        if x < 0:
            values = (0.0, 0.0, 0.0, 0.0)
        elif x >= float(f32(vgk_max)):
            values = (current[-1], slope[-1], 1e-5 * abs(current[-1]), 1e-5 * abs(slope[-1]))
        else:
            b = min(np.searchsorted(axes[0], x, side="right") - 1, count - 2)
            shift = 2 * float(np.spacing(f32(vgk_max + abs(vc))))

            def tol(t):
                a0, a1 = float(t[b]), float(t[b + 1])
                return 1e-5 * max(abs(a0), abs(a1)) + abs(a1 - a0) / float(d) * shift

            values = (read_i([x])[0], read_d([x])[0], tol(current), tol(slope))
        print("%.9g %.12g %.12g %.12g %.12g" % ((v,) + tuple(values)))


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    mode = argv[1]
    if mode == "triode_sweep":
        triode_sweep(argv[2])
    elif mode == "pentode_sweep" and len(argv) == 4:
        pentode_sweep(argv[2], [float(v) for v in argv[3].split(",")])
    elif mode == "triode_table":
        triode_table(argv[2])
    elif mode == "grid_table":
        for parameters in argv[2:]:
            grid_table(*(float(a) for a in parameters.split(",")))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
