"""One table of every benchmark figure beside its anchor, from the outputs of a `make bench` run.

    /usr/bin/python3 bench/summary.py build/bench/results

The folder holds, per program, `<program>.json` (Google Benchmark's JSON output, written when the program ran
with BENCHMARK_OUT and BENCHMARK_OUT_FORMAT=json), `<program>.txt` (what it printed), `<program>.status` (its exit
status) and `<program>.left` (what it left in its temporary folder); the table's notes name a program that failed
or left something. The programs that are not Google Benchmark's (wire_memory, print_road_bench,
idle_memory_bench) are read from their printed tables.

A figure is a row of ours (its time per iteration, or a counter) and its anchor the same work done by the tool
or the bare library it is measured against, in the same run; the ratio is ours over the anchor's: time, or
memory, so below 1 is better. A row with repetitions gives its median; `n` says of how many. A figure that no
anchor answers is listed alone. The pairs are those the benchmarks' sources name (below, in ANCHORS).
"""

import json
import re
import statistics
import sys
from dataclasses import dataclass
from pathlib import Path


@dataclass(frozen=True)
class Pair:
    """A figure of `program`: benchmark family `ours` against family `anchor`, rows matched by their arguments.

    `measure` is "time" (time per iteration) or a counter of both rows; `anchor_measure` the anchor's counter
    when it is named otherwise. `aim` is the ratio the figure is meant to stay within, where one is set."""

    program: str
    ours: str
    anchor: str
    measure: str = "time"
    anchor_measure: str = ""
    aim: float = 0.0
    ours_args: str = ""  # a fixed argument of ours instead of the anchor's own (one size against another)
    anchor_args: str = ""


@dataclass(frozen=True)
class Ratio:
    """A counter that is itself a ratio against an anchor measured inside the program; `inverse` when the
    counter is the anchor over ours (a speed ratio), so that the table's ratio is still ours over the anchor's."""

    program: str
    family: str
    counter: str
    anchor: str
    inverse: bool
    aim: float = 0.0


ANCHORS = [
    Pair("delivery_bench", "OurSocketSender", "CupsSocketBackend"),
    Pair("delivery_bench", "OurSocketSender", "CupsSocketBackend", "peak_rss_growth_kB", "peak_rss_kB"),
    # On a tmpfs the plain copy is the anchor; on a disk the durable one, since the endpoint answers only once
    # the job is on the disk and the plain copy's file never gets there.
    Pair("intake_bench", "IppEndpoint", "RawSocketCopy", aim=1.1),
    Pair("intake_bench", "IppEndpoint", "RawSocketCopyDurable", aim=1.1),
    Pair("intake_bench", "IppEndpoint", "RawSocketCopy", "peak_rss_growth_kB"),
    Pair("zepapi_upload_bench", "BM_UploadThroughConnector", "BM_UploadThroughCurl", aim=1.2),
    Pair("zepapi_upload_bench", "BM_UploadThroughConnector", "BM_UploadThroughCurl", "peak_rss_added_MB",
         "peak_rss_MB"),
    Pair("render_bench", "PdfToPostscriptInProcess", "PdfToPostscriptPdftops"),
    Pair("render_bench", "PdfToPostscriptInProcess", "PdfToPostscriptPdftops", "peak_rss_MiB"),
    Pair("render_bench", "PagePassTurn", "QpdfRotate"),
    Pair("render_bench", "PagePassTurn", "QpdfRotate", "peak_rss_MiB"),
    Pair("render_bench", "PagePassThreeCopies", "QpdfThreeCopies"),
    Pair("render_bench", "PagePassThreeCopies", "QpdfThreeCopies", "peak_rss_MiB"),
    Pair("render_bench", "RenderPdfToPdfPrinterInChild", "RenderPdfToPdfPrinter"),
    Pair("render_bench", "RenderPdfToPostscriptPrinterInChild", "RenderPdfToPostscriptPrinter"),
    Pair("runtime_bench", "BM_RoundTripSameArbiter", "BM_BareAsioSameThread", aim=1.5),
    Pair("runtime_bench", "BM_RoundTripSameArbiter", "BM_BareAsioSameThread", "allocs_per_item"),
    Pair("runtime_bench", "BM_RoundTripAcrossArbiters", "BM_BareAsioAcrossThreads"),
    Pair("runtime_bench", "BM_RoundTripAcrossArbiters", "BM_BareAsioAcrossThreads", "allocs_per_item"),
    Pair("web_bench", "BM_ServiceStaticAsset", "BM_BeastHelloWorld", aim=1.15),
    Pair("wire_codec", "BM_EncodeOurs", "BM_EncodeGoogle"),
    Pair("wire_codec", "BM_DecodeOurs", "BM_DecodeGoogleArena"),
    Pair("wire_codec", "BM_DecodeOurs", "BM_DecodeGoogle"),
    Pair("zepchannel_bench", "BM_ChannelRoundTrips", "BM_PlainOpenSslRoundTrips", aim=1.2),
    Pair("zepchannel_bench", "BM_RemotingAsks", "BM_ChannelRoundTrips"),
    Pair("container_bench", "BM_PeakMemory", "BM_PeakMemory", "write_peak_MiB", ours_args="500", anchor_args="5"),
    Pair("container_bench", "BM_PeakMemory", "BM_PeakMemory", "read_peak_MiB", ours_args="500", anchor_args="5"),
    Pair("offlinecache_bench", "BM_QueuedEventInsert", "BM_QueuedEventInsert", ours_args="0", anchor_args="1"),
]

RATIOS = [
    Ratio("container_bench", "BM_Write", "vs_openssl", "openssl speed -evp aes-256-gcm", inverse=True),
    Ratio("container_bench", "BM_Read", "vs_openssl", "openssl speed -evp aes-256-gcm", inverse=True),
    Ratio("zepipc_bench", "FramesThroughSocketPair", "vs_plain", "the plain system-call loop", inverse=True),
]

# Parts of a row's name that say how it ran, not what it measures.
RUN_PARTS = re.compile(r"^(iterations|repeats|min_time|min_warmup_time):|^(real_time|manual_time|process_time)$")
TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


@dataclass
class Row:
    program: str
    family: str
    args: str  # the rest of the name: arguments, template parameters, threads
    values: dict  # measure -> value (time in seconds)
    runs: int
    error: str = ""

    @property
    def name(self):
        return self.family + self.args


def split_name(run_name):
    """The family and the arguments of a Google Benchmark row's name, without how it ran."""
    family = re.match(r"[^/<]*", run_name).group(0)
    rest = run_name[len(family):]
    template = ""
    if rest.startswith("<"):
        template, _, rest = rest.partition(">")
        template += ">"
    parts = [p for p in rest.split("/") if p and not RUN_PARTS.search(p)]
    return family, template + "".join("/" + p for p in parts)


def numbers_of(run):
    values = {"time": run["real_time"] * TIME_UNITS.get(run.get("time_unit", "ns"), 1e-9)}
    skip = {"real_time", "cpu_time", "iterations", "repetitions", "repetition_index", "threads", "family_index",
            "per_family_instance_index"}
    for key, value in run.items():
        if key not in skip and isinstance(value, (int, float)) and not isinstance(value, bool):
            values[key] = float(value)
    return values


def google_rows(program, path):
    """The rows of one program's JSON: the median of a row's repetitions, or its one run."""
    try:
        runs = json.loads(path.read_text())["benchmarks"]
    except (OSError, ValueError, KeyError) as error:
        return [], f"{path.name} unreadable: {error}"
    grouped = {}
    for run in runs:
        key = run.get("run_name", run["name"])
        entry = grouped.setdefault(key, {"runs": [], "median": None, "error": ""})
        if run.get("error_occurred"):
            entry["error"] = run.get("error_message", "failed")
        elif run.get("run_type") == "aggregate":
            if run.get("aggregate_name") == "median":
                entry["median"] = numbers_of(run)
        else:
            entry["runs"].append(numbers_of(run))
    rows = []
    for run_name, entry in grouped.items():
        family, args = split_name(run_name)
        runs = entry["runs"]
        if entry["median"] is not None:
            values = entry["median"]
        elif runs:
            values = {k: statistics.median(r[k] for r in runs if k in r) for k in runs[0]}
        else:
            values = {}
        rows.append(Row(program, family, args, values, len(runs), entry["error"]))
    return rows, ""


def memory_rows(path):
    """wire_memory's table: `input  decoder  peak heap MB  peak RSS + MB  result`, a decoder per line."""
    rows = []
    line_form = re.compile(r"^(?P<input>.+?\))\s+(?P<decoder>ours|Google, arena|Google)\s+(?P<heap>[\d.]+) MB\s+"
                           r"(?P<rss>-?[\d.]+) MB\s+(?P<result>.*)$")
    for line in path.read_text(errors="replace").splitlines():
        m = line_form.match(line.strip())
        if m:
            rows.append(Row("wire_memory", m["decoder"], " " + m["input"],
                            {"peak heap MB": float(m["heap"]), "peak RSS+ MB": float(m["rss"])}, 1))
    return rows


def print_road_figures(path):
    """print_road_bench's sections: in each, `through the service  X ms` against `CUPS alone  Y ms` (its aim
    from the ratio line); at each round trip of the print server, the job's round trips in series against the
    aim of 6 and the burst of jobs at once against one job; and the idle figures of vortad against cupsd."""
    figures = []
    section, through, aim = "", None, 0.0
    idle = {}
    rtt = None
    for line in path.read_text(errors="replace").splitlines():
        text = line.strip()
        if text.endswith(":") and not re.search(r"\d ms", text):
            section = text[:-1]
            through, aim = None, 0.0
            continue
        if m := re.match(r"through the service\s+([\d.]+) ms", text):
            through = float(m[1])
        elif (m := re.match(r"CUPS alone\s+([\d.]+) ms", text)) and through is not None:
            figures.append([f"{section}: lp -> kept file", through, "CUPS alone", float(m[1]), "ms", 0.0])
        elif (m := re.match(r"ratio\s+[\d.]+x\s+\(aim: <= ([\d.]+)x\)", text)) and figures:
            figures[-1][5] = float(m[1])
        elif m := re.match(r"round trip\s+(\d+) ms: .*round trips in series per job\s+(\d+)", text):
            rtt = int(m[1])
            if rtt:
                figures.append([f"server {rtt} ms away: round trips in series per job", float(m[2]), "the aim",
                                6.0, "", 1.0])
        elif (m := re.match(r"1 job posted\s+([\d.]+) ms, (\d+) at once\s+([\d.]+) ms", text)) and rtt is not None:
            where = f"server {rtt} ms away" if rtt else "server on loopback"
            figures.append([f"{where}: {m[2]} jobs at once", float(m[3]), "1 job", float(m[1]), "ms", 3.0])
        elif m := re.match(r"(vortad|cupsd)\s+([\d.]+) context switches/s\s+([\d.]+) MiB resident", text):
            idle[m[1]] = (float(m[2]), float(m[3]))
    if "vortad" in idle and "cupsd" in idle:
        figures.append(["idle: context switches/s", idle["vortad"][0], "cupsd", idle["cupsd"][0], "/s", 0.0])
        figures.append(["idle: resident", idle["vortad"][1], "cupsd", idle["cupsd"][1], "MiB", 0.0])
    return figures


def idle_memory_figures(path):
    """idle_memory_bench's measurements: under each `<label> (MiB, ...):` a line per process, `vortad  PSS x  RSS
    y  file-backed RSS z ...`; vortad's figures against cupsd's of the same measurement."""
    figures = []
    label, found = "", {}
    measures = (("PSS", 2.0), ("RSS", 2.0), ("file-backed RSS", 0.0))
    for line in path.read_text(errors="replace").splitlines():
        text = line.strip()
        if m := re.match(r"(.+?) \(MiB[;,] ", text):
            label, found = m[1], {}
            continue
        m = re.match(r"(vortad|cupsd)\s+PSS\s+([\d.]+)\s+RSS\s+([\d.]+)\s+file-backed RSS\s+([\d.]+)", text)
        if m and label:
            found[m[1]] = [float(m[2]), float(m[3]), float(m[4])]
            if "vortad" in found and "cupsd" in found:
                for (measure, aim), mine, theirs in zip(measures, found["vortad"], found["cupsd"]):
                    figures.append([f"idle {label}: {measure}", mine, "cupsd", theirs, "MiB", aim])
                label = ""
    return figures


def run_notes(results):
    """What `make bench` recorded of each program's run beside its output: an exit status other than 0 (its
    last line of output with it: an abort's message), and what it left in its temporary folder."""
    notes = []
    for path in sorted(results.glob("*.status")):
        status = path.read_text().strip()
        if status != "0":
            output = results / f"{path.stem}.txt"
            lines = output.read_text(errors="replace").strip().splitlines() if output.exists() else []
            notes.append(f"{path.stem} ended with status {status}" + (f": {lines[-1].strip()}" if lines else ""))
    for path in sorted(results.glob("*.left")):
        left = path.read_text().split()
        if left:
            notes.append(f"{path.stem} left {len(left)} entries in its temporary folder (removed): "
                         + ", ".join(left[:5]) + (", ..." if len(left) > 5 else ""))
    return notes


def show_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def show(value, measure):
    if value is None:
        return "-"
    if measure == "time":
        return show_time(value)
    return f"{value:.4g}"


def table_lines(results):
    rows = {}
    notes = []
    for path in sorted(results.glob("*.json")):
        found, note = google_rows(path.stem, path)
        rows[path.stem] = found
        if note:
            notes.append(note)
    if (results / "wire_memory.txt").exists():
        rows["wire_memory"] = memory_rows(results / "wire_memory.txt")

    # (program, figure, ours, anchor, anchor value, ratio, aim, n)
    lines = []
    anchors_only = set()
    listed = set()

    def add(program, figure, ours, anchor, anchor_value, ratio, aim, runs):
        lines.append((program, figure, ours, anchor, anchor_value,
                      f"{ratio:.2f}x" if ratio is not None else "-", f"<= {aim:g}x" if aim else "", str(runs)))

    for pair in ANCHORS:
        for ours in rows.get(pair.program, []):
            if ours.family != pair.ours or (pair.ours_args and ours.args != "/" + pair.ours_args):
                continue
            wanted = "/" + pair.anchor_args if pair.anchor_args else ours.args
            anchor = next((r for r in rows[pair.program] if r.family == pair.anchor and r.args == wanted), None)
            if anchor is None:
                continue
            anchors_only.add((pair.program, anchor.name))
            listed.add((pair.program, ours.name))
            measure, anchor_measure = pair.measure, pair.anchor_measure or pair.measure
            figure = ours.name + ("" if measure == "time" else f" {measure}")
            if ours.error or anchor.error:
                add(pair.program, figure, ours.error or "-", anchor.name, anchor.error or "-", None, pair.aim,
                    ours.runs)
                continue
            mine, theirs = ours.values.get(measure), anchor.values.get(anchor_measure)
            ratio = mine / theirs if mine is not None and theirs else None
            add(pair.program, figure, show(mine, measure), anchor.name, show(theirs, anchor_measure), ratio, pair.aim,
                ours.runs)
    for spec in RATIOS:
        for row in rows.get(spec.program, []):
            if row.family != spec.family or spec.counter not in row.values:
                continue
            listed.add((spec.program, row.name))
            value = row.values[spec.counter]
            ratio = (1 / value if value else None) if spec.inverse else value
            add(spec.program, f"{row.name} time", show(row.values["time"], "time"), spec.anchor, "(in the program)",
                ratio, spec.aim, row.runs)
    for program, found in sorted(rows.items()):
        for row in found:
            key = (program, row.name)
            if key in listed or key in anchors_only:
                continue
            if program == "wire_memory":
                if row.family == "ours":
                    for other in found:
                        if other.family == "Google" and other.args == row.args:
                            for measure in ("peak heap MB", "peak RSS+ MB"):
                                mine, theirs = row.values[measure], other.values[measure]
                                aim = 1.0 if measure == "peak heap MB" else 0.0
                                add(program, f"decode{row.args} {measure}", show(mine, measure), "Google",
                                    show(theirs, measure), mine / theirs if theirs > 0 else None, aim, 1)
                continue
            add(program, row.name, row.error or show(row.values.get("time"), "time"), "", "", None, 0.0, row.runs)
    notes += run_notes(results)
    # The scripted benches: their figures stand beside their anchors as they print them.
    for program, read, runs in (("idle_memory_bench", idle_memory_figures, "1"),
                                ("print_road_bench", print_road_figures, "median")):
        output = results / f"{program}.txt"
        if not output.exists():
            continue
        figures = read(output)
        if not figures:
            notes.append(f"{program}: no figures in its output (skipped, or it failed)")
        for figure, mine, anchor, theirs, unit, aim in figures:
            add(program, figure, f"{mine:.4g} {unit}", anchor, f"{theirs:.4g} {unit}",
                mine / theirs if theirs else None, aim, runs)
    return lines, notes


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    results = Path(sys.argv[1])
    lines, notes = table_lines(results)
    head = ("program", "figure", "ours", "anchor", "anchor's", "ratio", "aim", "n")
    widths = [max(len(str(line[i])) for line in [head] + lines) for i in range(len(head))]
    print()
    print("== Every figure beside its anchor (ratio: ours over the anchor's time or memory; n: runs of the median)")
    for line in [head] + lines:
        print("  ".join(str(cell).ljust(width) for cell, width in zip(line, widths)).rstrip())
    for note in notes:
        print(f"note: {note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
