#!/usr/bin/env python3
"""numpy.gradient of a table read from a file.

usage: table_gradient.py FILE SPACING

FILE holds one number per line (a table on a uniform grid of the given spacing). Prints
numpy.gradient of it in single precision (central differences inside, one-sided at the two
ends), one value per line.
"""
import sys

import numpy as np


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    table = np.loadtxt(argv[1], dtype=np.float64).astype(np.float32)
    spacing = float(argv[2])
    for value in np.gradient(table, np.float32(spacing)):
        print(repr(float(value)))


if __name__ == "__main__":
    main(sys.argv)
