#!/usr/bin/env python3
"""Runs the media benchmarks of two Release builds side by side and prints
the figures of each and their ratio (new / base):

  bench/compare_media.py BASE_BUILD_DIR NEW_BUILD_DIR

- codec_bench and media_bench's BM_CallSecond: CPU time per second of audio;
- media_call_bench: CPU time per second of a whole call (both phones), the
  threads' wake-ups and heap allocations per RTP packet, over a 5 second
  window (the median of three runs);
- system calls per 20 ms per side: media_call_bench under `strace -c -f`
  with windows of 1 and 5 seconds; the difference is 4 seconds of running
  call, that is 200 packet times of two sides.
Base and new runs alternate so that a change in the machine's load hits both.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

CODECS = [0, 1, 2]
REPEATS = 3


def run_medians(binary, bench_filter):
    """The median of five repetitions of each benchmark, by name."""
    return run_json(binary, bench_filter, ("--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"),
                    key="run_name")


def run_json(binary, bench_filter, extra=(), key="name"):
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        path = out.name
    subprocess.run([binary, "--benchmark_filter=" + bench_filter, "--benchmark_out=" + path,
                    "--benchmark_out_format=json", *extra],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(path) as f:
        data = json.load(f)
    os.unlink(path)
    return {b[key] + (" " + b["label"] if b.get("label") else ""): b
            for b in data["benchmarks"] if key == "name" or b.get("aggregate_name") == "median"}


def strace_total(binary, bench_filter):
    with tempfile.NamedTemporaryFile(suffix=".strace", delete=False) as out:
        path = out.name
    subprocess.run(["strace", "-c", "-f", "-o", path, binary, "--benchmark_filter=" + bench_filter],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total, calls = 0, {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and re.fullmatch(r"[\d.]+", fields[0]) and fields[-1] != "total":
                # time seconds usecs/call calls [errors] syscall
                n = int(fields[3])
                calls[fields[-1]] = n
                total += n
    os.unlink(path)
    return total, calls


def ratio(new, base):
    return f"{new / base:6.2f}" if base else "   n/a"


def print_cpu_table(builds, program, bench_filter, title):
    print("\n== " + title)
    results = {k: run_medians(os.path.join(d, "bench", program), bench_filter) for k, d in builds.items()}
    for name, base in results["base"].items():
        new = results["new"].get(name)
        if new:
            print(f"{name:40} base {base['cpu_time']:10.2f}  new {new['cpu_time']:10.2f}  "
                  f"ratio {ratio(new['cpu_time'], base['cpu_time'])}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    base_dir, new_dir = sys.argv[1], sys.argv[2]
    builds = {"base": base_dir, "new": new_dir}

    print_cpu_table(builds, "codec_bench", ".",
                    "CPU time per second of audio, coding and decoding (codec_bench), microseconds, median of 5")
    print_cpu_table(builds, "media_bench", "BM_CallSecond",
                    "CPU time per second of call, coding and RTP both ways, no patch (media_bench BM_CallSecond), ms, "
                    "median of 5")

    print(f"\n== Whole call, two phones on WAV files (media_call_bench), 5 s window, median of {REPEATS} runs")
    for codec in CODECS:
        runs = {k: [] for k in builds}
        for _ in range(REPEATS):
            for k, d in builds.items():
                r = run_json(os.path.join(d, "bench", "media_call_bench"), f"BM_CallCost/codec:{codec}/seconds:5/")
                runs[k].append(next(iter(r.values())))
        label = runs["new"][0].get("label", str(codec))
        for counter in ("cpu_ms_per_call_second", "wakeups_per_20ms_per_side", "allocs_per_packet", "packets"):
            b = statistics.median(run[counter] for run in runs["base"])
            n = statistics.median(run[counter] for run in runs["new"])
            print(f"{label:16} {counter:26} base {b:10.2f}  new {n:10.2f}  ratio {ratio(n, b)}")

    floor = run_json(os.path.join(new_dir, "bench", "media_call_bench"), "BM_WakeUpFloor")
    floor = next(iter(floor.values()))
    print(f"{'floor of the design':16} {'cpu_ms_per_call_second':26} {floor['cpu_ms_per_call_second']:10.2f}  "
          f"(three wake-ups, one send and one receive per side and packet time, no media work; "
          f"{floor['wakeups_per_20ms_per_side']:.2f} wake-ups)")

    print("\n== System calls per 20 ms per side (strace -c -f, 5 s window minus 1 s window)")
    for codec in CODECS:
        per = {}
        detail = {}
        for k, d in builds.items():
            binary = os.path.join(d, "bench", "media_call_bench")
            short, short_calls = strace_total(binary, f"BM_CallCost/codec:{codec}/seconds:1/")
            long, long_calls = strace_total(binary, f"BM_CallCost/codec:{codec}/seconds:5/")
            per[k] = (long - short) / 200 / 2
            detail[k] = {name: (long_calls.get(name, 0) - short_calls.get(name, 0)) / 200 / 2
                         for name in long_calls}
        print(f"codec {codec}: base {per['base']:6.2f}  new {per['new']:6.2f}  ratio {ratio(per['new'], per['base'])}")
        for k in builds:
            top = sorted(detail[k].items(), key=lambda kv: -kv[1])[:8]
            print(f"   {k:4} " + ", ".join(f"{name} {n:.2f}" for name, n in top if n > 0.05))


if __name__ == "__main__":
    main()
