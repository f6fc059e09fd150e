"""Turns gcovr's JSON reports (scripts/coverage.sh) into the coverage summary a maintainer reads.

For each report: lines and branches reached, in total and per file; then every unreached branch
(file:line, which of the line's branches, the source text) and every unreached line, as ranges.
A line that several instantiations or inlined copies share counts once: reached if any copy ran
it, and each of its branches reached if any copy took it.
Usage: python scripts/coverage_report.py REPORT.json...
"""

import json
import sys
from collections import defaultdict
from pathlib import Path


def merged_lines(entry):
    """{line number: (count, [taken count per branch])}, copies of a line merged."""
    lines = {}
    for line in entry["lines"]:
        if line.get("gcovr/excluded") or line.get("gcovr/noncode"):
            continue
        number = line["line_number"]
        branches = [b["count"] for b in line.get("branches", [])
                    if not b.get("gcovr/excluded") and not b.get("throw")]
        count, taken = lines.get(number, (0, []))
        if len(taken) < len(branches):
            taken = taken + [0] * (len(branches) - len(taken))
        taken = [t + (branches[i] if i < len(branches) else 0) for i, t in enumerate(taken)]
        lines[number] = (count + line["count"], taken)
    return lines


def ranges(numbers):
    spans, first = [], None
    for n in sorted(numbers):
        if first is not None and n == last + 1:
            last = n
            continue
        if first is not None:
            spans.append(f"{first}" if first == last else f"{first}-{last}")
        first = last = n
    if first is not None:
        spans.append(f"{first}" if first == last else f"{first}-{last}")
    return ", ".join(spans)


def percent(part, whole):
    return f"{100.0 * part / whole:5.1f}%" if whole else "    -"


def summarise(report_path):
    report = json.loads(Path(report_path).read_text())
    files = {}
    for entry in report["files"]:
        files[entry["file"]] = merged_lines(entry)
    component = Path(report_path).stem
    rows, unreached_branches, unreached_lines = [], [], []
    totals = defaultdict(int)
    for name in sorted(files):
        lines = files[name]
        source = Path(name).read_text().splitlines() if Path(name).exists() else []
        reached = sum(1 for count, _ in lines.values() if count > 0)
        branches = sum(len(taken) for _, taken in lines.values())
        taken = sum(1 for _, t in lines.values() for c in t if c > 0)
        totals["lines"] += len(lines)
        totals["reached"] += reached
        totals["branches"] += branches
        totals["taken"] += taken
        rows.append(f"  {name:68} {reached:5}/{len(lines):<5} {percent(reached, len(lines))}"
                    f"  {taken:5}/{branches:<5} {percent(taken, branches)}")
        for number in sorted(lines):
            count, counts = lines[number]
            missed = [i for i, c in enumerate(counts) if c == 0]
            if missed:
                text = source[number - 1].strip() if number <= len(source) else ""
                state = "line not run" if count == 0 else f"line run {count}x"
                which = ", ".join(str(i) for i in missed)
                unreached_branches.append(f"  {name}:{number}  branch {which} of {len(counts)}"
                                          f" ({state})  | {text}")
        missed_lines = [n for n, (count, _) in lines.items() if count == 0]
        if missed_lines:
            unreached_lines.append(f"  {name}: {ranges(missed_lines)}")
    head = (f"{component}: lines {totals['reached']}/{totals['lines']} "
            f"{percent(totals['reached'], totals['lines']).strip()}, branches "
            f"{totals['taken']}/{totals['branches']} "
            f"{percent(totals['taken'], totals['branches']).strip()}")
    return head, rows, unreached_branches, unreached_lines


def main(paths):
    summaries = [summarise(path) for path in paths]
    for head, *_ in summaries:
        print(head)
    for head, rows, branches, lines in summaries:
        print(f"\n== {head}\n  {'file':68} {'lines reached':>19}  {'branches taken':>19}")
        print("\n".join(rows))
        print(f"\n-- unreached branches ({len(branches)} lines)")
        print("\n".join(branches))
        print(f"\n-- unreached lines ({len(lines)} files)")
        print("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1:])
