"""The app's configuration file against Python's plistlib: plistlib reads what we write, and we read what it
writes, in the XML and the binary form."""

import json
import plistlib
import subprocess
import uuid

import pytest

from conftest import program

PROBE = program("zepclient_model_probe")
INSTALL_ID = "3f2504e0-4f89-11d3-9a0c-0305e82c3301"
KEYS = ["server_address", "account_domain", "auth_type", "prompt_type", "sync_interval", "direct_offline_print",
        "ps_to_pdf", "remember_login", "storage_type", "allow_configuration", "allow_remember_login",
        "delete_printers_on_logout", "duplex", "color", "paper_size", "install_id", "locale"]


def config(**changes):
    out = {"server_address": "", "account_domain": "", "auth_type": 0, "prompt_type": 0, "sync_interval": 60,
           "direct_offline_print": False, "ps_to_pdf": False, "remember_login": False, "storage_type": 1,
           "allow_configuration": True, "allow_remember_login": True, "delete_printers_on_logout": False,
           "duplex": None, "color": None, "paper_size": None, "install_id": INSTALL_ID, "locale": None}
    out.update(changes)
    return out


def read(path):
    run = subprocess.run([PROBE, "read", path], capture_output=True, text=True, timeout=60)
    return run.returncode, run.stdout.strip()


def write(path, value):
    run = subprocess.run([PROBE, "write", path], input=json.dumps(value), capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr


WRITTEN = [
    config(),
    config(server_address="print & <co> \"x\" 'y'", account_domain="Škoda ГК", auth_type=5, prompt_type=2,
           sync_interval=-2147483648, direct_offline_print=True, ps_to_pdf=True, remember_login=True, storage_type=0,
           allow_configuration=False, allow_remember_login=False, delete_printers_on_logout=True, duplex=2, color=1,
           paper_size="A4", locale="de"),
    config(duplex=1),
]


@pytest.mark.parametrize("value", WRITTEN)
def test_plistlib_reads_what_we_write_and_writes_it_the_same_way(tmp_path, value):
    path = tmp_path / "vortaclient.plist"
    write(path, value)
    data = path.read_bytes()
    present = {k: v for k, v in value.items() if v is not None}
    loaded = plistlib.loads(data)
    assert loaded == present
    assert list(loaded) == [k for k in KEYS if k in present], "the table's order, absent values left out"
    # plistlib writes Apple's XML form too; ours differs only in the line feed it leaves off at the end.
    assert data + b"\n" == plistlib.dumps(present, fmt=plistlib.FMT_XML, sort_keys=False)
    assert not data.endswith(b"\n")


READ = [
    ({"auth_type": 5}, config(auth_type=5)),
    ({"locale": "sk", "duplex": 0, "extra": [1.5, b"\x00\x01", {"when": True}], "install_id": INSTALL_ID.upper()},
     config(locale="sk", duplex=0)),
    ({"install_id": "{" + INSTALL_ID + "}", "paper_size": "Letter", "sync_interval": 2147483647},
     config(paper_size="Letter", sync_interval=2147483647)),
    ({"install_id": "urn:uuid:" + INSTALL_ID, "server_address": "p.example", "remember_login": True},
     config(server_address="p.example", remember_login=True)),
]


@pytest.mark.parametrize("form", [plistlib.FMT_XML, plistlib.FMT_BINARY], ids=["xml", "binary"])
@pytest.mark.parametrize("value,expected", READ)
def test_we_read_what_plistlib_writes(tmp_path, form, value, expected):
    path = tmp_path / "vortaclient.plist"
    value = dict(value)
    value.setdefault("install_id", INSTALL_ID)
    path.write_bytes(plistlib.dumps(value, fmt=form))
    code, out = read(path)
    assert code == 0, out
    assert json.loads(out) == expected
    assert list(json.loads(out)) == KEYS


FAILING = [
    ({"storage_type": 2}, "invalid value: 2, expected 0 or 1"),
    ({"auth_type": 7}, "invalid value: 7, expected one of: 0, 1, 2, 3, 4, 5"),
    ({"color": 3}, "invalid value: 3, expected 0 or 1"),
    ({"prompt_type": 256}, "integer 256 is out of range for prompt_type"),
    ({"sync_interval": 2 ** 31}, "integer 2147483648 is out of range for sync_interval"),
    ({"duplex": -1}, "integer -1 is out of range for duplex"),
    ({"sync_interval": 1.0}, "invalid type for sync_interval: real 1, expected an integer"),
    ({"locale": b"de"}, "invalid type for locale: data, expected a string"),
    ({"install_id": "3f2504e0"}, 'invalid UUID for install_id: "3f2504e0"'),
]


@pytest.mark.parametrize("form", [plistlib.FMT_XML, plistlib.FMT_BINARY], ids=["xml", "binary"])
@pytest.mark.parametrize("value,error", FAILING)
def test_a_bad_value_fails_the_read_with_its_text(tmp_path, form, value, error):
    path = tmp_path / "vortaclient.plist"
    path.write_bytes(plistlib.dumps(value, fmt=form))
    assert read(path) == (1, "error: " + error)


def test_a_root_that_is_no_dictionary_and_a_repeated_key_fail_in_both_forms(tmp_path):
    path = tmp_path / "vortaclient.plist"
    for form in (plistlib.FMT_XML, plistlib.FMT_BINARY):
        path.write_bytes(plistlib.dumps(["server_address"], fmt=form))
        code, out = read(path)
        assert code == 1 and out.startswith("error: invalid type: an array"), out
        # plistlib writes no key twice: two keys of one length, the second renamed in the bytes.
        data = plistlib.dumps({"server_address": "a", "server_addresz": "b"}, fmt=form, sort_keys=False)
        path.write_bytes(data.replace(b"server_addresz", b"server_address"))
        assert read(path) == (1, "error: duplicate field `server_address`")


def test_a_new_installation_id_is_random_and_of_version_4(tmp_path):
    path = tmp_path / "vortaclient.plist"
    path.write_bytes(plistlib.dumps({}, fmt=plistlib.FMT_BINARY))
    ids = {json.loads(read(path)[1])["install_id"] for _ in range(2)}
    assert len(ids) == 2
    assert all(uuid.UUID(i).version == 4 for i in ids)
