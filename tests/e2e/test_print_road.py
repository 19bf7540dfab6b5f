"""The print road as a user meets it, online: the user signs in through the app (the service's sign-in page at a
real OpenID provider), the service creates the user's queue in cupsd, `lp` prints a PDF and a PostScript file to
it, the organisation's rules store each and print it on the input port's output port, an IPP port of
ippeveprinter, and the app hears that each job finished."""

from road_peers import POSTSCRIPT, make_pdf, pages, print_road, wait  # noqa: F401 (a fixture)

# Document statuses on the print server.
PRINTED, STORED = 1, 9


def test_a_signed_in_user_prints_with_lp_and_the_pages_come_out_at_the_printer(tmp_path, print_road):
    road = print_road
    queue = road.sign_in()
    assert "Login succeeded: ann" in road.user.log()

    documents = [make_pdf(tmp_path / "report.pdf"), tmp_path / "slides.ps"]
    documents[1].write_bytes(POSTSCRIPT)
    for number, document in enumerate(documents, start=1):
        road.lp(queue, document)
        kept = road.wait_for_kept(number)
        # The port's language is PostScript: the renderer's output, every page of the document.
        assert kept.startswith(b"%!PS"), kept[:64]
        path = tmp_path / f"kept-{number}.ps"
        path.write_bytes(kept)
        assert pages(path) == 2, document.name
        # The service tells the app that the job went through the organisation's rules.
        wait(lambda: road.finished_events() >= number, f"the app's word that job {number} finished",
             explain=road.app_log_tail)

    # The print server holds each job twice: stored by the first rule, and the printed copy on the output port
    # (recorded once the print has ended, so it may arrive after the app heard of the job's end).
    ports = lambda: road.channel.requests("MidLevelRequest/SetDocumentOutputPort")  # noqa: E731
    wait(lambda: len(road.organisation.documents) >= 4 and len(ports()) >= 2, "the printed copies at the server",
         explain=lambda: str([d.document_name for d in road.organisation.documents.values()]))
    saved = road.organisation.documents.values()
    stored = sorted(d.document_name for d in saved if d.document_status == STORED)
    printed = sorted(d.document_name for d in saved if d.document_status == PRINTED)
    assert stored == printed and [name.split(" - ")[-1] for name in printed] == ["report.pdf", "slides.ps"], stored
    assert [r.message.MidLevelRequest.SetDocumentOutputPort.output_port.id for r in ports()] == \
        [road.organisation.OUTPUT_PORT] * 2
    records = road.service.records()
    assert not [r for r in records if r[0] == "error"], [r for r in records if r[0] == "error"]
    assert not list((road.service.data / "temp").iterdir()), "no job file stays behind"
    # cupsd took both jobs as done.
    wait(lambda: road.cupsd.run("lpstat", "-o", queue).stdout == "", "the queue's jobs completed",
         explain=lambda: road.cupsd.run("lpstat", "-l", "-o", queue).stdout + road.cupsd.log_tail(200))
