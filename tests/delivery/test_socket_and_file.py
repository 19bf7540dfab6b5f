"""The raw socket and file senders deliver exactly the rendered bytes, checked where they arrive."""

from peers import TcpSink
from probe import document, jaskar_records, probe


def test_raw_socket_delivers_every_byte_and_waits_for_the_printers_close(tmp_path):
    data = document(tmp_path / "job.prn", 3 * 1024 * 1024 + 5, head=b"\x1b%-12345X@PJL JOB\n")
    with TcpSink() as sink:
        status, answer, records = probe("send", f"socket://127.0.0.1:{sink.port}", tmp_path / "job.prn")
        assert (status, answer) == (0, ["ok"])
        assert bytes(sink.received) == data
    assert jaskar_records(records)[-2:] == [f"debug|Sent {len(data)} bytes, shutting down channel",
                                            "debug|Remote channel closed"]


def test_raw_socket_printer_that_never_closes_is_an_error_at_the_time_limit(tmp_path):
    data = document(tmp_path / "job.prn", 20000)
    with TcpSink(close=False) as sink:
        status, answer, _ = probe("send", f"socket://127.0.0.1:{sink.port}", tmp_path / "job.prn",
                                  "--io-timeout-ms", "300")
        assert status == 1
        assert answer == ["error: Timed out waiting for the printer to close the connection",
                          "debug: Io(TimedOut: Timed out waiting for the printer to close the connection)"]
        assert bytes(sink.received) == data


def test_readiness_of_a_port_where_nothing_listens(tmp_path):
    with TcpSink() as sink:
        port = sink.port
        assert probe("ready", f"socket://127.0.0.1:{port}")[:2] == (0, ["ok"])
    assert probe("ready", f"socket://127.0.0.1:{port}")[:2] == (1, ["error: Receiver not ready", "debug: NotReady"])


def test_file_destination_gets_the_bytes_inside_an_allowed_directory(tmp_path):
    data = document(tmp_path / "job.prn", 100000)
    out = tmp_path / "hot folder"
    out.mkdir()
    target = f"file://{out.as_posix().replace(' ', '%20')}/job%201.prn"
    status, answer, records = probe("send", target, tmp_path / "job.prn", "--file-directory", out)
    assert (status, answer) == (0, ["ok"])
    assert (out / "job 1.prn").read_bytes() == data
    assert (out / "job 1.prn").stat().st_mode & 0o777 == 0o600
    assert jaskar_records(records) == [f"debug|Printing to a file: {out}/job 1.prn",
                                       f"debug|Wrote 100000 bytes to {out}/job 1.prn"]

    status, answer, _ = probe("send", target, tmp_path / "job.prn")
    assert status == 1
    assert answer[0] == f"error: The file destination {out}/job 1.prn is not inside a directory allowed for file output"
