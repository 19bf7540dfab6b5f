"""The idle service's memory beside cupsd's, side by side in one run, fresh and after a number of jobs.

    VORTA_BUILD_DIR=build/release /usr/bin/python3 tests/private_accounts.py /usr/bin/python3 \
        bench/idle/idle_memory_bench.py [--settle 10] [--jobs 200] [--pages 2] [--mappings 15]

Run as root (the service is), with the render account in a private copy of the user database, as
build/bench/bench/idle_memory_bench runs it. The peers are the print road's (bench/printroad): a private cupsd, an
ippeveprinter keeping its files, the print server's channel double and `vortad run` in channel mode with one
user's session and its queue in that cupsd.

Both are measured once they have settled (--settle seconds with nothing asked of them), right after the road is up
("fresh"), then again, settled, after each has taken --jobs jobs of the same PDF: the service as Print-Jobs
straight to its IPP endpoint, as the queue's backend sends them (rendered by its child and delivered to the
printer), cupsd as `lp` to a plain IPP queue to the same printer. Each job is finished at the printer before the
next. Of each process and the processes under it, from /proc: PSS and RSS (smaps_rollup), the file-backed
and anonymous parts of both, and its threads. PSS shares a page out among the processes that map it, so a
library other programs of the machine map too costs less there than in RSS; RSS is what the process alone would
cost. Then where the service's memory goes: its mappings grouped by the file they map (the program, each library,
data files) or by kind ([heap], anonymous), the largest first, what the document libraries among them come to, the
program's own mappings and the threads by name.

Figures (Release build, one shared 16-core machine under a load of 20 to 30, other builds' cupsds and services
beside it; MiB):
- fresh: vortad RSS 32.6 against cupsd 9.2 (3.5x), PSS 16.6 against 2.6 (6.3x); after 200 jobs: RSS 39.1
  against 9.6 (4.1x), PSS 25.5 against 2.5 (10x), of which 8.2 are the render helper (`vortad render-job`, started with the
  first job, RSS 24.1) and the child it keeps forked ahead for the next job (RSS 5.5). cupsd's PSS is low here because its libraries are shared with
  the other cupsds on the machine: RSS is the figure to compare.
- Fresh, vortad's RSS is 28.4 file-backed and 4.2 anonymous. The program's own file is 10.2 of it: its 9.4 MiB of
  code are 8.8 resident, nearly all, and nothing shares them. The libraries are 21: libcrypto 4.1, libstdc++ 1.6,
  poppler 1.4, sqlite 1.2, gnutls 1.1, qpdf 1.0, and the document libraries together (poppler, qpdf, ICU, NSS,
  freetype, fontconfig, lcms, tiff, png, jpeg, openjpeg) 4.4 (PSS 1.5).
- After 200 jobs the anonymous part is 9.0 (from 4.2; its unnamed mappings, the threads' malloc arenas, 1.7 to 6.6)
  and the document libraries 5.3 (ICU touched, 0.5 to 1.4).
- 27 threads fresh, 16 of them `vorta-runtime`, the run time's event loop threads (one per core); the blocking
  pool's `vorta-blocking` threads come and go with the work.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "printroad"))

from print_road_bench import IppEverywhere, Road, make_pdf  # noqa: E402

# The libraries that parse or render documents and those they bring, which the service's own process has no use
# for once documents are rendered in its child: a mapping counts as theirs when its file's name starts with one of
# these.
DOCUMENT_LIBRARIES = ("libpoppler", "libqpdf", "libicu", "libcairo", "libfreetype", "libfontconfig", "libjpeg",
                      "libpng", "libtiff", "liblcms", "libopenjp2", "libgs.so", "libpixman", "libharfbuzz", "libnss",
                      "libsmime", "libnspr", "libgpgme", "libassuan", "icudt")

ROLLUP_FIELDS = ("Rss", "Pss", "Pss_Anon", "Pss_File", "Pss_Shmem", "Anonymous")


def descendants(pid):
    """pid and every process under it."""
    parents = {}
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except OSError:
            continue  # ended meanwhile
        fields = text[text.rindex(")") + 2:].split()
        parents.setdefault(int(fields[1]), []).append(int(stat.parent.name))
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(parents.get(current, []))
    return found


def rollup(pid):
    """kB of each field of ROLLUP_FIELDS, and the process's threads; empty when it has ended."""
    values = dict.fromkeys(ROLLUP_FIELDS, 0)
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            name, _, rest = line.partition(":")
            if name in values:
                values[name] = int(rest.split()[0])
        values["threads"] = len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return {}
    # RSS less its anonymous pages: the file-backed and shared-memory part.
    values["Rss_File"] = values["Rss"] - values["Anonymous"]
    return values


def tree_figures(pid):
    """In MiB: the process's own figures, PSS with the processes under it added (a page they share with it counts
    once there, as PSS shares it out; their RSS would count it again), and the processes under it, each with its
    name and figures."""
    members = [(member, rollup(member)) for member in descendants(pid)]
    members = [(member, values) for member, values in members if values]
    if not members or members[0][0] != pid:
        raise AssertionError(f"process {pid} has ended")
    figures = {key: value / 1024 for key, value in members[0][1].items() if key != "threads"}
    figures["threads"] = members[0][1]["threads"]
    figures["Pss_alone"] = figures["Pss"]
    figures["Pss"] = sum(values["Pss"] for _, values in members) / 1024
    figures["children"] = []
    for member, values in members[1:]:
        try:
            name = Path(f"/proc/{member}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            name = "?"
        figures["children"].append((member, name.strip()[:60], values["Pss"] / 1024, values["Rss"] / 1024))
    return figures


MAPPING_HEAD = re.compile(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$")


def mappings(pid):
    """kB of RSS and PSS by what is mapped: a file's name, [heap], [stack], or [anonymous]."""
    groups = {}
    current = None
    try:
        text = Path(f"/proc/{pid}/smaps").read_text()
    except OSError:
        return groups
    for line in text.splitlines():
        head = MAPPING_HEAD.match(line)
        if head:
            name = head[1].strip() or "[anonymous]"
            if name.startswith("/"):
                name = os.path.basename(name.removesuffix(" (deleted)"))
            elif name.startswith("[stack"):
                name = "[stack]"
            current = groups.setdefault(name, {"Rss": 0, "Pss": 0})
        elif current is not None:
            field, _, rest = line.partition(":")
            if field in current:
                current[field] += int(rest.split()[0])
    return groups


def program_mappings(pid):
    """The mappings of the program's own file: (permissions, kB size, kB RSS), in address order."""
    program = os.path.realpath(f"/proc/{pid}/exe")
    found, current = [], None
    for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        head = MAPPING_HEAD.match(line)
        if head:
            current = None
            if head[1].strip() == program:
                current = [line.split()[1], 0, 0]
                found.append(current)
        elif current is not None:
            field, _, rest = line.partition(":")
            if field == "Size":
                current[1] = int(rest.split()[0])
            elif field == "Rss":
                current[2] = int(rest.split()[0])
    return found


def figures_line(name, figures):
    return (f"    {name:7} PSS {figures['Pss']:6.1f}  RSS {figures['Rss']:6.1f}  file-backed RSS {figures['Rss_File']:6.1f}"
            f"  anonymous RSS {figures['Anonymous']:6.1f}  file-backed PSS {figures['Pss_File']:6.1f}"
            f"  anonymous PSS {figures['Pss_Anon']:6.1f}  threads {figures['threads']:3}"
            f"  processes under it {len(figures['children'])} (the process alone: PSS {figures['Pss_alone']:.1f})")


def measure(label, pids, settle):
    time.sleep(settle)
    print(f"  {label} (MiB; PSS: the process and those under it, the rest: the process alone):")
    found = {}
    for name, pid in pids.items():
        found[name] = tree_figures(pid)
        print(figures_line(name, found[name]), flush=True)
        for child, command, pss, rss in found[name]["children"]:
            print(f"      under it: {child} {command}  PSS {pss:.1f}  RSS {rss:.1f}")
    return found


def where_it_goes(pid, count):
    """The service's mappings, the largest PSS first, and the document libraries' share."""
    groups = mappings(pid)
    ordered = sorted(groups.items(), key=lambda item: item[1]["Pss"], reverse=True)
    print(f"  where vortad's own process has its memory (kB, by what is mapped, the {count} largest of "
          f"{len(groups)}):")
    for name, sizes in ordered[:count]:
        print(f"    {name:40} PSS {sizes['Pss']:7}  RSS {sizes['Rss']:7}")
    documents = {name: sizes for name, sizes in groups.items() if name.startswith(DOCUMENT_LIBRARIES)}
    files = {name: sizes for name, sizes in groups.items() if not name.startswith("[")}
    print(f"    document libraries ({len(documents)} files): PSS "
          f"{sum(s['Pss'] for s in documents.values())}  RSS {sum(s['Rss'] for s in documents.values())}; "
          f"every file mapped ({len(files)}): PSS {sum(s['Pss'] for s in files.values())}  RSS "
          f"{sum(s['Rss'] for s in files.values())}")
    print("    of them (RSS): " + ", ".join(f"{name} {sizes['Rss']}" for name, sizes in
                                            sorted(documents.items(), key=lambda item: -item[1]["Rss"])))
    names = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            name = (task / "comm").read_text().strip()
        except OSError:
            continue  # the thread has just ended
        names[name] = names.get(name, 0) + 1
    print("    the program's own mappings (permissions, kB size, kB RSS): "
          + ", ".join(f"{perms} {size} {rss}" for perms, size, rss in program_mappings(pid)))
    print("    threads by name: " + ", ".join(f"{name} {n}" for name, n in sorted(names.items(), key=lambda i: -i[1])))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--settle", type=float, default=10.0, help="seconds left idle before each measurement")
    parser.add_argument("--jobs", type=int, default=200)
    parser.add_argument("--pages", type=int, default=2)
    parser.add_argument("--mappings", type=int, default=15, help="how many of the service's mappings to list")
    args = parser.parse_args()
    reason = IppEverywhere.available()
    if reason:
        print(f"idle_memory_bench: skipped, {reason}")
        return 0
    with tempfile.TemporaryDirectory(prefix="vorta-idle-bench-") as folder:
        folder = Path(folder)
        folder.chmod(0o755)
        road = Road(folder)
        try:
            document = make_pdf(folder / "report.pdf", args.pages)
            pids = {"vortad": road.service.proc.pid, "cupsd": road.cupsd._proc.pid}
            print(f"idle memory, vortad beside cupsd, each settled {args.settle:g} s:")
            fresh = measure("fresh", pids, args.settle)
            where_it_goes(pids["vortad"], args.mappings)
            start = time.monotonic()
            for _ in range(args.jobs):
                if road.post_at_once(document, 1) is None:
                    raise AssertionError("a job posted to the service did not reach the printer")
                road.print_once("Direct", document)
            print(f"  {args.jobs} jobs each, {args.pages}-page PDF, in {time.monotonic() - start:.0f} s", flush=True)
            after = measure(f"after {args.jobs} jobs", pids, args.settle)
            where_it_goes(pids["vortad"], args.mappings)
            for label, found in (("fresh", fresh), (f"after {args.jobs} jobs", after)):
                ratios = "  ".join(f"{key} {found['vortad'][key] / found['cupsd'][key]:.2f}x"
                                   for key in ("Pss", "Rss") if found["cupsd"][key])
                print(f"  {label}: vortad over cupsd  {ratios}  (aim: <= 2x)")
        finally:
            road.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
