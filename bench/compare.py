#!/usr/bin/env python3
"""Compares benchmark binaries on a shared, noisy machine.

Runs every binary's benchmarks that match the filter in short rounds, the binaries taking
turns within each round (pinned to one CPU when taskset is there), and prints for each
benchmark and binary the minimum and the 25th percentile of the counter, and the median and
quartiles of its difference from the first binary within the same round. Slow drifts of the
machine's speed fall out of the paired differences.

    python3 bench/compare.py [--rounds 20] [--counter ns/sample] [--cpu N] \\
        --filter 'BM_SecondStage/1/' old/bench_SecondStageBench new/bench_SecondStageBench
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


def run_once(binary, pattern, counter, cpu, seconds):
    # The results go to a file of their own: a peer plug-in may print on standard output.
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        command = [binary, "--benchmark_filter=" + pattern, "--benchmark_out=" + out.name,
                   "--benchmark_out_format=json", "--benchmark_min_time=%g" % seconds]
        if cpu is not None and shutil.which("taskset"):
            command = ["taskset", "-c", str(cpu)] + command
        subprocess.run(command, capture_output=True, text=True, check=True)
        text = open(out.name).read()
    values = {}
    # (No results when no benchmark matches.)
    for entry in json.loads(text).get("benchmarks", []) if text.strip() else []:
        value = entry.get(counter)
        if entry.get("run_type", "iteration") == "iteration" and value is not None:
            values[entry["name"]] = float(value)
    return values


def quantile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--filter", required=True)
    parser.add_argument("--counter", default="ns/sample",
                        help="a user counter of the benchmarks, or real_time")
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)),
                        help="the CPU to pin the runs to (default: the last one allowed)")
    parser.add_argument("--seconds", type=float, default=0.1, help="minimum time per run")
    args = parser.parse_args()

    # samples[name][binary index] = one value per round
    samples = {}
    for _ in range(args.rounds):
        for index, binary in enumerate(args.binaries):
            for name, value in run_once(binary, args.filter, args.counter, args.cpu,
                                        args.seconds).items():
                samples.setdefault(name, [[] for _ in args.binaries])[index].append(value)
    if not samples:
        sys.exit("no benchmark matched %r with the counter %r" % (args.filter, args.counter))
    for name, columns in samples.items():
        print(name)
        first = columns[0]
        for binary, column in zip(args.binaries, columns):
            # A benchmark that one of the binaries lacks has no differences.
            if not column:
                print("  %-40s (not in this binary)" % binary)
                continue
            differences = [b - a for a, b in zip(first, column)]
            if not differences:
                print("  %-40s min %10.3f  p25 %10.3f" % (binary, min(column), quantile(column, 0.25)))
                continue
            print("  %-40s min %10.3f  p25 %10.3f  difference: median %+9.3f  "
                  "quartiles %+9.3f %+9.3f" % (binary, min(column), quantile(column, 0.25),
                                              statistics.median(differences),
                                              quantile(differences, 0.25),
                                              quantile(differences, 0.75)))


if __name__ == "__main__":
    main()
