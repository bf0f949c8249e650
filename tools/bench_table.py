#!/usr/bin/python3
"""Print the performance table of tools/bench.sh from the benchmark's JSON.

Usage: tools/bench_table.py RESULTS.json [LOAD_BEFORE] [LOAD_AFTER]

Every row is the processor time of one call, the minimum and the median over
the repetitions, and its ratio to the peer stb_perlin_noise3 (minimum over
minimum); the render rows are samples per second of wall-clock time. The
targets are those of the performance issue; the last column says whether
the minimum meets them.
"""

import json
import statistics
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def runs_by_name(results):
    runs = {}
    for b in results["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        runs.setdefault(b["run_name"], []).append(b)
    return runs


def cpu_ns(runs, name, per_call=1):
    """(minimum, median) processor time per call in ns, or None."""
    if name not in runs:
        return None
    times = [r["cpu_time"] * UNIT_NS[r["time_unit"]] / per_call for r in runs[name]]
    return min(times), statistics.median(times)


def rate(runs, name, counter):
    """(maximum, median) of a rate counter, or None."""
    if name not in runs:
        return None
    values = [r[counter] for r in runs[name] if counter in r]
    return (max(values), statistics.median(values)) if values else None


def main():
    with open(sys.argv[1]) as f:
        results = json.load(f)
    load_before = sys.argv[2] if len(sys.argv) > 2 else "?"
    load_after = sys.argv[3] if len(sys.argv) > 3 else "?"
    ctx = results["context"]
    runs = runs_by_name(results)
    repetitions = max((len(v) for v in runs.values()), default=0)

    print()
    print(f"processor: {ctx.get('processor', '?')}, {ctx.get('num_cpus', '?')} cores; "
          f"noise path in use: {ctx.get('noise_path', '?')} ({ctx.get('noise_lanes', '?')} lanes)")
    print(f"load average (1 min) before / after: {load_before} / {load_after}; "
          f"times are processor time per call, min / median of {repetitions} repetitions")
    print()

    stb = cpu_ns(runs, "BM_peer_stb_perlin_noise3")
    rows = []  # (label, (min, median) or None, target ratio or None, "<=" or None)

    def row(label, value, target=None):
        rows.append((label, value, target))

    row("stb_perlin_noise3 (peer)", stb)
    row("libnoise Perlin, one octave (peer)", cpu_ns(runs, "BM_peer_libnoise_perlin_1_octave"))
    # Per sample, one plugin_tex_doit at a time and through plugin_tex_doit_batch
    # 256 to a call, on the same stream. The batch targets (footprint on) are
    # those of the batch issue: clouds <= 11 x; marble and bricks 35 % below
    # 16.6 x and 13.4 x; wood and marble terrain 25 % below 21.9 x and 22.7 x.
    plugins = [("clouds", "harvoske", 11.0), ("wood", "quelmi", 21.9 * 0.75),
               ("marble", "pellosca", 16.6 * 0.65),
               ("marble terrain", "delmorasquintava", 22.7 * 0.75),
               ("bricks", "vamorela", 13.4 * 0.65)]
    for label, deliverable, batch_target in plugins:
        for footprint in ("footprint", "no_footprint"):
            on = footprint == "footprint"
            row(f"{label} default sample, {footprint.replace('_', ' ')}",
                cpu_ns(runs, f"run/{deliverable}_{footprint}"))
            row(f"{label} sample through the batch entry, {footprint.replace('_', ' ')}",
                cpu_ns(runs, f"run_batch/{deliverable}_{footprint}", 256),
                round(batch_target, 2) if on else None)
    row("turb per call, one at a time", cpu_ns(runs, "BM_turb/path:-1"), 2.0)
    row("turb per call in batches of 8", cpu_ns(runs, "BM_turb_batched_8/path:-1", 8), 0.8)
    row("recursive_turb, 3 octaves", cpu_ns(runs, "BM_recursive_turb_3_octaves"))
    for lanes, name in enumerate(("portable", "avx2", "avx512")):
        row(f"  turb one at a time, {name} path", cpu_ns(runs, f"BM_turb/path:{lanes}"))
        row(f"  turb in batches of 8, {name} path",
            cpu_ns(runs, f"BM_turb_batched_8/path:{lanes}", 8))

    print("| measure | min | median | x stb_perlin_noise3 | target | met |")
    print("|---|---|---|---|---|---|")
    for label, value, target in rows:
        if value is None:
            continue
        ratio = value[0] / stb[0] if stb else None
        ratio_text = f"{ratio:.2f}" if ratio is not None else ""
        target_text = f"<= {target}" if target else ""
        met = ("yes" if ratio <= target else "no") if target and ratio is not None else ""
        print(f"| {label} | {value[0]:.1f} ns | {value[1]:.1f} ns | {ratio_text} | "
              f"{target_text} | {met} |")

    cores = int(ctx.get("num_cpus", 0) or 0)
    for size, target_one in ((256, None), (1024, 3.5e6 * 1.35)):
        one = rate(runs, f"render_throughput/harvoske/threads:1/size:{size}/real_time",
                   "samples_per_second")
        many = rate(runs, f"render_throughput/harvoske/threads:{cores}/size:{size}/real_time",
                    "samples_per_second")
        if not one:
            continue
        target_text = f">= {target_one / 1e6:.2f} M/s" if target_one else ""
        met = ("yes" if one[1] >= target_one else "no") if target_one else ""
        print(f"| render {size} x {size} clouds with footprint, 1 thread | "
              f"{one[0] / 1e6:.2f} M samples/s | {one[1] / 1e6:.2f} M samples/s | | "
              f"{target_text} | {met} |")
        if many and cores > 1:
            scale = many[1] / one[1]  # medians: one fast outlier must not decide it
            print(f"| the same on {cores} threads | {many[0] / 1e6:.2f} M samples/s | "
                  f"{many[1] / 1e6:.2f} M samples/s | {scale:.2f} x one thread | >= 1.9 x | "
                  f"{'yes' if scale >= 1.9 else 'no'} |")
    print()
    print("Render rows: wall-clock samples per second, max / median; the scaling is the ratio "
          "of the medians, and a busy machine lowers it.")
    mathematics(runs)
    floor(runs)


def mathematics(runs):
    """The kit's rounded sin, cos and acos beside the C library's."""
    rows = []
    for f, use in (("sin", "bricks' sin(r * 1.57)"), ("cos", "marble's cos(t * 3.1415926)"),
                   ("acos", "the terrain's acos(nz)")):
        library = cpu_ns(runs, f"math_one/library_{f}", 128)
        if not library:
            continue
        for label, name in ((f"C library's {f}", f"math_one/library_{f}"),
                            (f"cr_{f}, one call at a time", f"math_one/cr_{f}"),
                            (f"cr_{f}_run, runs of 128", f"math_run/cr_{f}_run")):
            value = cpu_ns(runs, name, 128)
            if value:
                rows.append((f"{label}, on {use}", value, value[1] / library[1]))
    if not rows:
        return
    print()
    print("| function, arguments | min | median | x the C library (medians) |")
    print("|---|---|---|---|")
    for label, value, ratio in rows:
        print(f"| {label} | {value[0]:.1f} ns | {value[1]:.1f} ns | {ratio:.2f} |")


# Conversions double <-> float per lane of turb, as kit/noise_lanes.h does
# them: splitting the point (2 per axis), the corner weights (8 per axis and
# a round trip for each of the 8 corners), the sums (a round trip per axis
# for 7 corners, then 3 final roundings): 6 + 40 + 45.
CONVERSIONS_PER_LANE = 91
# Double divisions per lane: each coordinate by the cell size.
DIVISIONS_PER_LANE = 3
# Gradient values a lane needs per corner (x, y, z), were they gathered.
GATHERED_PER_CORNER = 3


def items_per_second(runs, name):
    if name not in runs:
        return None
    values = sorted(r["items_per_second"] for r in runs[name] if "items_per_second" in r)
    return statistics.median(values) if values else None


def floor(runs):
    """What the processor allows the noise, beside what the lanes take."""
    imul = items_per_second(runs, "BM_clock_imul_chain")
    lanes = items_per_second(runs, "BM_turbulence_run/octaves:1")
    if not imul or not lanes:
        return
    hz = 3.0 * imul  # a dependent imul takes 3 cycles
    per_corner = hz / lanes / 8.0
    print()
    print(f"Floor of the noise lanes (medians; clock {hz / 1e9:.2f} GHz measured by a chain "
          f"of dependent multiplies, not by performance counters):")
    print(f"- turb in runs of 128 lanes: {1e9 / lanes:.1f} ns a lane = "
          f"{hz / lanes:.1f} cycles, {per_corner:.2f} cycles per lane per corner")
    trips = items_per_second(runs, "BM_convert_round_trip_throughput")
    if trips:
        per_conversion = hz / trips / 2.0  # one lane's double -> float or float -> double
        conv_floor = CONVERSIONS_PER_LANE * per_conversion / 8.0
        print(f"- conversions: {per_conversion:.3f} cycles per lane each at full throughput "
              f"(512-bit), {CONVERSIONS_PER_LANE} per lane of turb: floor "
              f"{conv_floor:.2f} cycles per lane per corner; the lanes take "
              f"{per_corner / conv_floor:.1f} x that")
    divisions = items_per_second(runs, "BM_divide_throughput")
    if trips and divisions:
        div_floor = DIVISIONS_PER_LANE * hz / divisions / 8.0
        print(f"- divisions: {hz / divisions:.2f} cycles per lane at full throughput, "
              f"{DIVISIONS_PER_LANE} per lane: {div_floor:.2f} cycles per lane per corner; "
              f"with the conversions (both need port 0) {conv_floor + div_floor:.2f}, of which "
              f"the lanes take {per_corner / (conv_floor + div_floor):.1f} x")
    latency = items_per_second(runs, "BM_convert_round_trip_latency")
    if latency:
        print(f"- one rounding step (double -> float -> double) takes {hz / latency:.1f} cycles "
              f"of latency: a group's chain of 8 corners at least {8 * hz / latency:.0f} cycles")
    gathered = items_per_second(runs, "BM_gather_throughput")
    if gathered:
        per_gathered = hz / gathered
        print(f"- gathers: {per_gathered:.2f} cycles per gathered lane; gathering x, y and z "
              f"of each corner would take {GATHERED_PER_CORNER * per_gathered:.2f} cycles per "
              f"lane per corner on its own")


if __name__ == "__main__":
    main()
