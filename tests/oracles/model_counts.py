#!/usr/bin/env python3
"""Counts in a model text, by xmllint's XPath.

usage: model_counts.py MODEL.xml

Prints, one per line, the counts of: graphs, DSP graphs, MNA graphs, graph multipliers,
graph-level Properties, elements, system outputs, controls, control properties, control
properties naming an element, and control properties with a Type.
"""
import subprocess
import sys

QUERIES = [
    "count(/System/Graphs/Graph)",
    "count(/System/Graphs/Graph[@Type='DSP'])",
    "count(/System/Graphs/Graph[@Type='MNA'])",
    "count(/System/Graphs/Graph[@Multiplier])",
    "count(/System/Graphs/Graph/Properties)",
    "count(/System/Graphs/Graph/Element)",
    "count(/System/Outputs/Output)",
    "count(/System/Controls/Control)",
    "count(/System/Controls/Control/Properties/Property)",
    "count(/System/Controls/Control/Properties/Property[@Element])",
    "count(/System/Controls/Control/Properties/Property[@Type])",
]


def main(argv):
    for query in QUERIES:
        result = subprocess.run(["xmllint", "--xpath", query, argv[1]], check=True,
                                capture_output=True, text=True)
        print(int(float(result.stdout.strip())))


if __name__ == "__main__":
    main(sys.argv)
