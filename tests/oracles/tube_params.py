"""The built-in tube types and the tube equations, shared by the tube oracles.

The equations as ngspice behavioural source expressions (exp, ln, sqrt, pow, atan) and as
numpy functions (for table nodes).
"""
import numpy as np

TRIODES = {
    "12AX7": dict(Vct=0.0, Kp=600.0, Kvb=300.0, mu=100.0, Ex=1.4, Kg=1060.0, Vc=0.53,
                  VgkMax=4.0, VgkMin=-8.0, VpMax=400.0, Igc=3.14e-4, N=3.0,
                  DeltaVpk=2.0, DeltaVgk=0.01, GridDeltaVgk=0.01),
    # No steps of its own: the plate tables use 10 V and 0.2 V, the grid table 0.01 V.
    "12AY7": dict(Vct=0.0, Kp=409.96, Kvb=300.0, mu=44.16, Ex=1.113, Kg=1192.4, Vc=0.53,
                  VgkMax=8.0, VgkMin=-11.0, VpMax=400.0, Igc=3.14e-4, N=3.0,
                  DeltaVpk=10.0, DeltaVgk=0.2, GridDeltaVgk=0.01),
}

PENTODES = {
    "JJEL34": dict(Kp=51.85, Kvb=25.4, mu=11.5, Ex=1.35, Kg1=650.2, Kg2=6000.0, Vc=0.53,
                   VgkMax=8.0, VgkMin=-8.0, Igc=3.14e-4, N=3.0, DeltaVgk=0.01),
    "5881": dict(Kp=53.86, Kvb=14.4, mu=8.35, Ex=1.484, Kg1=2507.1, Kg2=4500.0, Vc=0.53,
                 VgkMax=8.0, VgkMin=-8.0, Igc=3.14e-4, N=3.0, DeltaVgk=0.01),
    "GE6L6GC": dict(Kp=30.98, Kvb=19.4, mu=9.88, Ex=1.442, Kg1=1686.6, Kg2=4500.0, Vc=0.0,
                    VgkMax=20.0, VgkMin=-40.0, Igc=1.0e-3, N=1.23, DeltaVgk=0.01),
    "KT66": dict(Kp=34.89, Kvb=22.3, mu=11.68, Ex=1.197, Kg1=510.9, Kg2=4500.0, Vc=0.53,
                 VgkMax=8.0, VgkMin=-8.0, Igc=3.14e-4, N=3.0, DeltaVgk=0.01),
    "GE6V6GT": dict(Kp=38.07, Kvb=30.2, mu=12.67, Ex=1.198, Kg1=915.0, Kg2=4500.0, Vc=0.0,
                    VgkMax=30.0, VgkMin=-40.0, Igc=2.2e-4, N=1.5, DeltaVgk=0.01),
}


def g(x):
    return "%.17g" % x


# ngspice expressions, of node-voltage texts such as "v(g,k)".

def spice_triode_plate(t, vgk, vpk):
    gg = "min(%s,%s)" % (vgk, g(t["VgkMax"]))
    pp = "min(max(%s,1e-9),%s)" % (vpk, g(t["VpMax"]))
    e1 = "(%s/%s)*ln(1+exp(%s*(1/%s+(%s+%s)/sqrt(%s*%s+%s))))" % (
        pp, g(t["Kp"]), g(t["Kp"]), g(t["mu"]), gg, g(t["Vct"]), pp, pp, g(t["Kvb"]))
    return "((%s > 0 && %s >= %s) ? 2*pow(%s,%s)/%s : 0)" % (
        vpk, vgk, g(t["VgkMin"]), e1, g(t["Ex"]), g(t["Kg"]))


def spice_grid(t, vgk):
    x = "(%s+%s)" % (vgk, g(t["Vc"]))
    return "((%s >= 0) ? %s*pow(min(max(%s,0),%s),%s) : 0)" % (
        x, g(t["Igc"]), x, g(t["VgkMax"]), g(t["N"]))


def spice_pentode_plate(t, vgk, vpk, vsk):
    ss = "max(%s,1e-9)" % vsk
    e1 = "(%s/%s)*ln(1+exp(%s*(1/%s+%s/%s)))" % (ss, g(t["Kp"]), g(t["Kp"]), g(t["mu"]), vgk, ss)
    return "((%s > 0) ? 2*pow(%s,%s)/%s*atan(%s/%s) : 0)" % (
        vsk, e1, g(t["Ex"]), g(t["Kg1"]), vpk, g(t["Kvb"]))


def spice_pentode_screen(t, vgk, vsk):
    s = "(%s+%s/%s)" % (vgk, vsk, g(t["mu"]))
    return "((%s > 0) ? pow(max(%s,0),1.5)/%s : 0)" % (s, s, g(t["Kg2"]))


# numpy, in double precision, for the table nodes (same cut-offs as the library).

def np_triode_plate(t, vgk, vpk):
    gg = np.minimum(vgk, t["VgkMax"])
    pp = np.minimum(vpk, t["VpMax"])
    with np.errstate(all="ignore"):
        s = np.sqrt(pp * pp + t["Kvb"])
        e1 = pp / t["Kp"] * np.log1p(np.exp(t["Kp"] * (1.0 / t["mu"] + (gg + t["Vct"]) / s)))
        i = 2.0 * np.power(e1, t["Ex"]) / t["Kg"]
    return np.where((vpk > 0) & (vgk >= t["VgkMin"]) & (e1 > 0), i, 0.0)


def np_grid(t, x):
    v = np.minimum(np.maximum(x, 0.0), t["VgkMax"])
    return np.where(x >= 0, float(np.float32(t["Igc"])) * np.power(v, t["N"]), 0.0)


def np_grid_derivative(t, x):
    v = np.minimum(np.maximum(x, 0.0), t["VgkMax"])
    with np.errstate(all="ignore"):
        d = t["Igc"] * t["N"] * np.power(v, t["N"] - 1.0)
    return np.where(x >= 0, d, 0.0)
