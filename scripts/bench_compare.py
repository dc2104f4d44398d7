#!/usr/bin/env python3
"""Runs a benchmark program of two builds side by side, in alternating
rounds on the same machine, and prints the median of each figure for both
and their ratio (after / before).

  scripts/bench_compare.py BEFORE_BINARY AFTER_BINARY [--rounds N] [--filter REGEX]
"""
import argparse
import json
import statistics
import subprocess
import sys

FIGURES = ["real_time", "answered_per_s", "items_per_second", "round_trip_us", "cpu_us_per_req",
           "switches_per_req", "allocs_per_req", "idle_switches_per_s", "idle_cpu_us_per_s", "bytes_per_transaction", "lost",
           "rss_bytes_per_transaction", "rss_start_mb", "rss_peak_mb", "rss_after_mb", "rss_trimmed_mb", "live_peak",
           "answered"]


def run(binary, bench_filter):
    args = [binary, "--benchmark_format=json"]
    if bench_filter:
        args.append("--benchmark_filter=" + bench_filter)
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return {b["name"]: b for b in json.loads(out)["benchmarks"]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--filter", default="")
    opts = parser.parse_args()

    results = {"before": {}, "after": {}}
    for _ in range(opts.rounds):
        for side, binary in (("before", opts.before), ("after", opts.after)):
            for name, bench in run(binary, opts.filter).items():
                for figure in FIGURES:
                    if figure in bench:
                        results[side].setdefault(name, {}).setdefault(figure, []).append(float(bench[figure]))

    print(f"median of {opts.rounds} alternating rounds")
    print(f"{'benchmark':<48} {'figure':<22} {'before':>12} {'after':>12} {'after/before':>13}")
    for name, figures in results["before"].items():
        for figure, values in figures.items():
            after = results["after"].get(name, {}).get(figure)
            if not after:
                continue
            b, a = statistics.median(values), statistics.median(after)
            ratio = f"{a / b:.3f}" if b else "-"
            print(f"{name:<48} {figure:<22} {b:>12.2f} {a:>12.2f} {ratio:>13}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
