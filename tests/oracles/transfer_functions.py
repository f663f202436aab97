#!/usr/bin/env python3
"""The plug-in's control transfer functions, evaluated in numpy float32.

usage: transfer_functions.py

Every operation is rounded to float32, as the plug-in computes them. The oversampling
factor is 2 to the power of 2v rounded half away from zero. One line per control value:
the value's float32 bits, then the bits of output volume, gain taper, oversampling factor,
inverse switch and input gain.
"""
import numpy as np

f32 = np.float32


def values():
    """A fine grid over 0..1, the examples, and the neighbours of every switching point."""
    grid = [f32(k) / f32(4096) for k in range(4097)]
    special = []
    for point in (0.0, 0.25, 0.5, 0.75, 1.0):
        p = f32(point)
        special += [np.nextafter(p, f32(-1)), p, np.nextafter(p, f32(2))]
    special += [f32(v) for v in (0.1, 0.3, 0.4999, 0.6, 0.9, -1.0, -0.3, 1.2, 2.0)]
    return grid + special


def bits(x):
    return int(np.array(x, dtype=np.float32).view(np.uint32))


def main():
    for v in values():
        volume = v * f32(0.02)
        taper = v * f32(0.2) if v < f32(0.5) else (v + f32(-0.5)) * f32(1.8) + f32(0.1)
        twice = float(v + v)
        exponent = np.trunc(twice + np.copysign(0.5, twice))  # half away from zero
        factor = f32(np.exp2(exponent))
        inverse = f32(1.0) - v
        gain = v + v
        print(bits(v), *(bits(r) for r in (volume, taper, factor, inverse, gain)))


if __name__ == "__main__":
    main()
