"""A tube-like transfer curve sampled uniformly and numpy.interp of it at random inputs
between the second and the last table point.

Usage: lookup_table.py SEED QUERIES
Prints: VinMin, DeltaV, the number of points, the points, the number of queries, then one
'input expected' pair per query. The grid is built from the single-precision VinMin and
DeltaV, as the element sees them."""
import sys

import numpy as np

rng = np.random.default_rng(int(sys.argv[1]))
queries = int(sys.argv[2])
vin_min = np.float32(-8.0)
delta_v = np.float32(0.002)
points = 9001
grid = np.float64(vin_min) + np.arange(points) * np.float64(delta_v)
table = (200.0 * np.tanh(0.7 * grid - 0.4) + 50.0 + 3.0 * np.sin(5.0 * grid)).astype(np.float32)
# Inputs as the element receives them: single precision, from the second to the last point.
x = rng.uniform(grid[1], grid[-1], queries).astype(np.float32)
x[:4] = np.float32([grid[1] + 1e-4, grid[-1] - 1e-4, grid[4500] + 1e-3, grid[2] + 5e-4])
expected = np.interp(x.astype(np.float64), grid, table.astype(np.float64))
print(repr(float(vin_min)), repr(float(delta_v)), points)
print(" ".join(repr(float(v)) for v in table))
print(queries)
for xi, yi in zip(x, expected):
    print(repr(float(xi)), repr(float(yi)))
