"""The built-in printer descriptions against the real CUPS tools: both variants pass cupstestppd's relaxed
check, a private cupsd takes them for a queue, and a job printed through each carries the chosen job-ticket
options as PJL lines in its header."""

import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import program

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "cups"))
from private_cupsd import PrivateCupsd  # noqa: E402

# Keeps each job as <dir>/job-<job id> and ends.
CAPTURE = """#!/bin/sh
if [ $# -eq 0 ]; then echo 'network {scheme} "Unknown" "kept by the test"'; exit 0; fi
if [ $# -ge 6 ]; then cat "$6" > "{dir}/job-$1.part"; else cat > "{dir}/job-$1.part"; fi
mv "{dir}/job-$1.part" "{dir}/job-$1"
exit 0
"""

VARIANTS = ["pdf", "postscript"]


def write_driver(directory, variant):
    done = subprocess.run([str(program("printersync_probe")), "write-driver", str(directory), variant],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    return directory / "driver.ppd"


@pytest.fixture
def capturing_cupsd():
    with PrivateCupsd(backends={"zepportmon": CAPTURE}) as scheduler:
        yield scheduler


@pytest.mark.parametrize("variant", VARIANTS)
def test_both_variants_pass_the_relaxed_check(tmp_path, variant):
    ppd = write_driver(tmp_path, variant)
    done = subprocess.run(["cupstestppd", "-r", str(ppd)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stdout
    assert f"{ppd}: PASS" in done.stdout


def wait_for_job(scheduler, timeout=120):
    """The bytes the backend kept of the scheduler's first job, once the backend has finished with it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        jobs = sorted(p for p in scheduler.root.glob("job-*") if not p.name.endswith(".part"))
        if jobs:
            return jobs[0].read_bytes()
        time.sleep(0.2)
    raise AssertionError(f"no job reached the backend\n{scheduler.log_tail()}")


@pytest.mark.parametrize("variant, document", [
    ("postscript", b"%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n%%Page: 1 1\nshowpage\n%%EOF\n"),
    ("pdf", None),
])
def test_a_job_through_the_queue_carries_the_options_as_pjl(capturing_cupsd, tmp_path, variant, document):
    ppd = write_driver(tmp_path, variant)
    capturing_cupsd.lpadmin("-p", "Office_1", "-E", "-v", "zepportmon://17", "-P", ppd)
    source = tmp_path / ("page.ps" if document else "page.pdf")
    if document:
        source.write_bytes(document)
    else:
        subprocess.run(["gs", "-q", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", f"-sOutputFile={source}",
                        "-c", "showpage"], check=True, timeout=120)
    capturing_cupsd.run("lp", "-d", "Office_1", "-o", "OutputBin=Bin3", "-o", "Booklet=left", "-o",
                        "Duplex=None", source)
    job = wait_for_job(capturing_cupsd)
    header = job[:job.find(b"@PJL ENTER LANGUAGE=")]
    assert job.startswith(b"\x1b%-12345X@PJL")
    assert b'@PJL COMMENT "Quorvane Universal Print Driver"\n@PJL SET TRQDRIVER=ON\n' in header
    assert b"@PJL SET TRQOUTPUTTRAY=Bin3\n" in header
    assert b"@PJL SET TRQBOOKLET=ON\n@PJL SET TRQBOOKLETBINDING=BindLeft\n" in header
    assert b"TRQDUPLEX" not in header
    language = b"PDF" if variant == "pdf" else b"POSTSCRIPT"
    assert f"@PJL ENTER LANGUAGE={language.decode()}\n".encode() in job
    body = job[job.find(b"@PJL ENTER LANGUAGE="):]
    assert (b"%PDF" if variant == "pdf" else b"%!") in body
