#!/usr/bin/env python3
"""Reference LU factorisations of a few fixed single-precision systems.

For each case prints one line:
    n  A (n*n, column-major)  b (n)  pivots (n, 1-based)  LU (n*n, column-major)
    x (solution of A x = b)  xt (solution of A^T x = b)
Matrices and right-hand sides are generated here; the test reads them back, so both sides work
on the same float32 values.
"""
import numpy as np
import scipy.linalg


def cases():
    # A small system with an obvious pivot order (rows must be exchanged).
    yield np.array([[1.0, 2.0, 3.0],
                    [4.0, 5.0, 6.0],
                    [7.0, 8.0, 10.0]]), np.array([1.0, -2.0, 0.5])
    # A nodal-analysis-like matrix: conductances plus a branch-current row and column.
    g = np.array([[3e-3, -1e-3, 0.0, 1.0],
                  [-1e-3, 2e-3, -1e-3, 0.0],
                  [0.0, -1e-3, 1.1e-3, 0.0],
                  [1.0, 0.0, 0.0, 0.0]])
    yield g, np.array([0.0, 0.0, 0.0, 1.0])
    # Random systems with a weighted diagonal, including the largest small order.
    rng = np.random.default_rng(20240611)
    for n in (5, 10, 16):
        a = rng.uniform(-1.0, 1.0, (n, n)) + np.diag(np.where(np.arange(n) % 2, 0.5, -0.5))
        yield a, rng.uniform(-1.0, 1.0, n)
    # Larger than the small path handles.
    n = 24
    a = rng.uniform(-1.0, 1.0, (n, n)) + 2.0 * np.eye(n)
    yield a, rng.uniform(-1.0, 1.0, n)


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def main():
    for a, b in cases():
        a = np.asarray(a, dtype=np.float32)
        b = np.asarray(b, dtype=np.float32)
        n = a.shape[0]
        lu, piv = scipy.linalg.lu_factor(a, check_finite=True)
        x = scipy.linalg.lu_solve((lu, piv), b, trans=0)
        xt = scipy.linalg.lu_solve((lu, piv), b, trans=1)
        print(n, fmt(a.flatten(order="F")), fmt(b), fmt(piv + 1), fmt(lu.flatten(order="F")),
              fmt(x), fmt(xt))


if __name__ == "__main__":
    main()
