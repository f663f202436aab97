#!/usr/bin/env python3
"""Runs a SPICE netlist through ngspice in batch mode and prints the vectors asked for.

usage: ngspice_run.py NETLIST ANALYSIS [name=value ...] -- EXPR [EXPR ...]

NETLIST   a netlist without a .control block and without .end
ANALYSIS  an ngspice analysis command, e.g. "op" or "ac dec 40 20 60000"
name=value  overrides of .param values of the netlist
EXPR      vector expressions, e.g. "v(out)" or "real(v(out))"

Prints one line per point: the scale (frequency, time; an index for op), then every
expression, as plain numbers.
"""
import os
import re
import subprocess
import sys
import tempfile


def main(argv):
    if "--" not in argv or len(argv) < 4:
        sys.exit(__doc__)
    split = argv.index("--")
    netlist_path, analysis = argv[1], argv[2]
    overrides = dict(item.split("=", 1) for item in argv[3:split])
    expressions = argv[split + 1:]
    if not expressions:
        sys.exit(__doc__)

    with open(netlist_path) as f:
        lines = f.read().splitlines()
    out_lines = []
    for line in lines:
        if line.lower().startswith(".param"):
            for name, value in overrides.items():
                line = re.sub(r"\b%s\s*=\s*\S+" % re.escape(name), "%s=%s" % (name, value), line)
        out_lines.append(line)

    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data.txt")
        deck = os.path.join(tmp, "deck.cir")
        out_lines += [
            ".control",
            "set wr_singlescale",
            "set wr_vecnames",
            "option numdgt=12",
            analysis,
            "wrdata %s %s" % (data, " ".join(expressions)),
            "quit 0",
            ".endc",
            ".end",
        ]
        with open(deck, "w") as f:
            f.write("\n".join(out_lines) + "\n")
        run = subprocess.run(["ngspice", "-b", deck], capture_output=True, text=True)
        if not os.path.exists(data):
            sys.stderr.write(run.stdout + run.stderr)
            sys.exit("ngspice produced no data")
        with open(data) as f:
            rows = f.read().splitlines()[1:]
    for row in rows:
        if row.strip():
            print(" ".join("%.12g" % float(v) for v in row.split()))


if __name__ == "__main__":
    main(sys.argv)
