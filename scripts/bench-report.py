#!/usr/bin/env python3
"""Writes docs/BENCHMARKS.md from the rows of bench/report.rows and what the benchmark
programs printed (scripts/bench --report). Usage: bench-report.py ROWS RESULTS_DIR OUT"""
import datetime
import json
import os
import re
import statistics
import subprocess
import sys

LINE = re.compile(r"^\s*(?P<name>.*?):?\s+median\s+(?P<median>[-0-9.]+)\S*\s+\((?P<low>[-0-9.]+)\s+to\s+"
                  r"(?P<high>[-0-9.]+)(?:\s+over\s+(?P<turns>\d+)\s+turns)?\)")


def read_rows(path):
    rows = []
    for line in open(path, encoding="utf-8"):
        if not line.strip() or line.startswith("#"):
            continue
        fields = [f.strip() for f in line.split("|")]
        if len(fields) != 5:
            sys.exit(f"bench-report: a row needs five fields: {line.strip()}")
        rows.append(dict(zip(["program", "compared", "source", "baseline", "goal"], fields)))
    return rows


def from_line(text, name):
    for line in text.splitlines():
        m = LINE.match(line)
        if m and m.group("name").strip() == name:
            turns = int(m.group("turns")) if m.group("turns") else None
            return float(m.group("median")), float(m.group("low")), float(m.group("high")), turns
    return None


def from_pair(results, ours, base):
    times = {}
    for b in results.get("benchmarks", []):
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        # "BM_X/1/real_time" and "BM_X/min_time:5.000" are "BM_X/1" and "BM_X": the
        # arguments stay, the run's settings go.
        parts = b.get("run_name", b["name"]).split("/")
        name = "/".join([parts[0]] + [x for x in parts[1:] if ":" not in x and not x.endswith("_time")])
        times.setdefault(name, []).append(b["real_time"])
    a, b = times.get(ours, []), times.get(base, [])
    ratios = [bt / at for at, bt in zip(a, b) if at > 0]
    if not ratios:
        return None
    return statistics.median(ratios), min(ratios), max(ratios), len(ratios)


def met(goal, median):
    m = re.match(r"^(≥|≤)\s*([0-9.]+)", goal)
    if not m or median is None:
        return ""
    return "yes" if (median >= float(m.group(2)) if m.group(1) == "≥" else median <= float(m.group(2))) else "**no**"


def old_rows(path):
    """The table rows of the last report, keyed by (program, compared)."""
    kept = {}
    if not os.path.exists(path):
        return kept
    for line in open(path, encoding="utf-8"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("| `") and len(cells) >= 2:
            kept[(cells[0].strip("`"), cells[1])] = line.rstrip("\n")
    return kept


def main():
    rows_path, results, out = sys.argv[1:4]
    rows = read_rows(rows_path)
    previous = old_rows(out)
    today = datetime.date.today().isoformat()
    lines = []
    for row in rows:
        p = row["program"]
        text_path = os.path.join(results, p + ".txt")
        if not os.path.exists(text_path):
            keep = previous.get((p, row["compared"]))
            lines.append(keep or f"| `{p}` | {row['compared']} | not run | | {row['baseline']} | {row['goal']} | | | |")
            continue
        text = open(text_path, encoding="utf-8", errors="replace").read()
        # The day the program ran: a report may be written again from kept outputs.
        day = datetime.date.fromtimestamp(os.path.getmtime(text_path)).isoformat()
        value = None
        kind, _, named = row["source"].partition(":")
        if kind == "line":
            value = from_line(text, named)
        elif kind == "pair":
            json_path = os.path.join(results, p + ".json")
            ours, base = named.split(":")
            try:
                value = from_pair(json.load(open(json_path, encoding="utf-8")), ours, base)
            except (OSError, ValueError):
                value = None  # a program that failed or was stopped leaves no or half a file
        else:
            sys.exit(f"bench-report: unknown source {row['source']}")
        load = ""
        try:
            before = open(os.path.join(results, p + ".load-before")).read().split()[0]
            after = open(os.path.join(results, p + ".load-after")).read().split()[0]
            load = f"{before} → {after}"
        except OSError:
            pass
        if value is None:
            lines.append(f"| `{p}` | {row['compared']} | no figure | | {row['baseline']} | {row['goal']} | | {load} | {day} |")
            continue
        median, low, high, turns = value
        spread = f"{low:.2f} to {high:.2f}" + (f" ({turns} turns)" if turns else "")
        lines.append(f"| `{p}` | {row['compared']} | {median:.2f} | {spread} | {row['baseline']} | {row['goal']} | "
                     f"{met(row['goal'], median)} | {load} | {day} |")
    try:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
    except OSError:
        commit = ""
    cpu = ""
    for line in open("/proc/cpuinfo", encoding="utf-8", errors="replace"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    with open(out, "w", encoding="utf-8") as f:
        f.write("# Benchmarks\n\n")
        f.write("Written by `scripts/bench --report`; do not edit by hand. Each row is a ratio measured in one run\n"
                "beside its baseline, so that a busy spell of the machine weighs on both: the median over the\n"
                "turns (or paired repetitions) with its lowest and highest. Above 1 means faster than the\n"
                "baseline, except for rows marked \"time\", where below 1 is faster. The load is the one-minute\n"
                "load average before and after the program ran: figures taken above 2 on two cores say little.\n\n")
        f.write(f"Last written {today} at commit `{commit}` on {os.cpu_count()} cores ({cpu}).\n\n")
        f.write("| Program | Compared | Median | Range | Baseline | Goal | Met | Load | Measured |\n")
        f.write("|---|---|---|---|---|---|---|---|---|\n")
        for line in lines:
            f.write(line + "\n")


main()
