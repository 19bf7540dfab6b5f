"""Runs documentoutput_probe: document output and the print spooler with the real renderer and job senders, the
storage service's part played by the probe (see its source for the job file's form).

    jobs = [job(pdf, port(1, printer.uri))]
    outcomes, records = print_jobs(tmp_path, jobs)      # {0: "Ok"}, ["debug|morvik::...|...", ...]
    expected = render(tmp_path, jobs, 0)                # the bytes the renderer makes of job 0
"""

import json
import subprocess

from conftest import program

# A printer configuration as the print server stores it; outputType 2 is PostScript through xpdf2.
BASE_CONFIGURATION = {"protocol": 1, "outputType": 2, "reverseFinisher": False, "deviceSerial": "SN-1",
                      "monoDevice": False}

PAGES = """%!PS
/Helvetica findfont 48 scalefont setfont
72 700 moveto ({text}) show showpage
72 700 moveto (second page) show showpage
"""


def make_pdf(path, text):
    """A two-page PDF that Ghostscript writes from a page program showing `text`."""
    source = path.with_suffix(".ps")
    source.write_text(PAGES.format(text=text))
    subprocess.run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", f"-sOutputFile={path}",
                    str(source)], check=True, capture_output=True, timeout=60)
    return path


def port(port_id, url, **configuration):
    return {"id": port_id, "name": f"printer {port_id}", "type": "Printer", "vendor": "Other",
            "configuration": {**BASE_CONFIGURATION, "printUrl": url, **configuration}}


def job(document, printer_port, **fields):
    return {"document": str(document), "type": "Pdf", "port": printer_port, **fields}


def spec_file(tmp_path, jobs, **settings):
    path = tmp_path / "jobs.json"
    path.write_text(json.dumps({"data": str(tmp_path / "data"), "jobs": jobs, **settings}))
    return path


def start(tmp_path, jobs, **settings):
    """The probe running in the background, its output in a pipe: read it with finish()."""
    return subprocess.Popen([str(program("documentoutput_probe")), "print", str(spec_file(tmp_path, jobs, **settings))],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(process, timeout=120):
    """({job index: "Ok" / "NotReady" / ... / "status <text>"}, the log records "level|target|message")."""
    out, err = process.communicate(timeout=timeout)
    assert process.returncode == 0, err
    outcomes, records = {}, []
    for line in out.splitlines():
        if line.startswith("job "):
            index, _, outcome = line[4:].partition(": ")
            outcomes[int(index)] = outcome
        elif line.count("|") >= 2:
            records.append(line)
    return outcomes, records


def print_jobs(tmp_path, jobs, **settings):
    return finish(start(tmp_path, jobs, **settings))


def render(tmp_path, jobs, index):
    """What the renderer makes of job `index` with the render options its print builds."""
    out = tmp_path / f"expected-{index}"
    done = subprocess.run([str(program("documentoutput_probe")), "render", str(spec_file(tmp_path, jobs)), str(index),
                           str(out)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return out.read_bytes()


def leftovers(tmp_path):
    """The files left in the temporary folder: rendered jobs and plain copies alike."""
    return sorted(p.name for p in (tmp_path / "data" / "temp").iterdir())
