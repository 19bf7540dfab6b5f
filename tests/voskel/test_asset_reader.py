"""The reader of the built-in printer data against data sets made by python3-msgpack and zlib.

Each case is a raw DEFLATE stream of one MessagePack value, decoded by voskel_asset_probe as printer
definitions or as a vendor feature map; the probe answers {"ok": <decoded value>} or {"error": "<text>"}.
The cases cover the accepted forms of records, enums, integers and strings, and the exact texts of the
failures.
"""

import json
import subprocess
import zlib

import msgpack
import pytest

from conftest import program

VENDORS = ["Other", "Quorvane", "Canon", "HP", "KonicaMinolta", "Kyocera", "Lexmark", "Vadid", "Sharp", "Xerox",
           "Brother", "Toshiba", "Fujifilm", "Epson"]


def deflate(data):
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def probe_text(kind, stored):
    done = subprocess.run([str(program("voskel_asset_probe")), kind], input=stored, capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout.decode()


def probe(kind, stored):
    return json.loads(probe_text(kind, stored))


def decode(kind, value):
    return probe(kind, deflate(pack(value)))


def raw_map(*pairs):
    """A map written entry by entry, so that a key can repeat."""
    assert len(pairs) < 16
    return bytes([0x80 | len(pairs)]) + b"".join(pack(k) + pack(v) for k, v in pairs)


def raw_array(*items):
    assert len(items) < 16
    return bytes([0x90 | len(items)]) + b"".join(pack(i) for i in items)


class Raw(bytes):
    """MessagePack bytes to put as they are."""


def pack(value):
    """python3-msgpack's encoding, with Raw parts put in as they are."""
    if isinstance(value, Raw):
        return bytes(value)
    packer = msgpack.Packer(use_bin_type=True)
    if isinstance(value, dict):
        return packer.pack_map_header(len(value)) + b"".join(pack(k) + pack(v) for k, v in value.items())
    if isinstance(value, (list, tuple)):
        return packer.pack_array_header(len(value)) + b"".join(pack(v) for v in value)
    return packer.pack(value)


def option(order=10, option_type=1, commands=None, default="on"):
    record = {"commands": {"off": "@PJL SET X=OFF\n", "on": "@PJL SET X=ON\n"} if commands is None else commands,
              "default_command": default, "option_type": option_type, "order": order}
    return record


def definition(**fields):
    record = {"jcl_begin": "\x1b%-12345X@PJL JOB\n", "jcl_end": "\x1b%-12345X", "jcl_to_interpreter":
              "@PJL ENTER LANGUAGE = PDF\n", "options": {"X": option()}, "output_type": "Pdf", "vendor": "HP"}
    record.update(fields)
    return record


def decoded_definition(**fields):
    out = {"output_type": "Pdf", "vendor": "HP", "jcl_begin": "\x1b%-12345X@PJL JOB\n",
           "jcl_to_interpreter": "@PJL ENTER LANGUAGE = PDF\n", "jcl_end": "\x1b%-12345X",
           "options": {"X": {"order": 10, "option_type": 1, "default_command": "on",
                             "commands": {"off": "@PJL SET X=OFF\n", "on": "@PJL SET X=ON\n"}}}}
    out.update(fields)
    return out


def nested(depth):
    """`depth` arrays, each in the one before; the innermost is empty."""
    return Raw(b"\x91" * (depth - 1) + b"\x90")


GOOD_DEFINITIONS = [
    ("map form", [definition()], [decoded_definition()]),
    ("array form, variants by index", Raw(raw_array(Raw(raw_array(
        2, 3, "\x1b%-12345X@PJL JOB\n", "@PJL ENTER LANGUAGE = PDF\n", "\x1b%-12345X",
        {"X": [10, 1, {"off": "@PJL SET X=OFF\n", "on": "@PJL SET X=ON\n"}, "on"]})))),
     [decoded_definition()]),
    ("field indexes as keys, variants as one-entry maps",
     [{0: {"Pdf": None}, 1: {3: None}, 2: "\x1b%-12345X@PJL JOB\n", 3: "@PJL ENTER LANGUAGE = PDF\n",
       4: "\x1b%-12345X", 5: {"X": {0: 10, 1: 1, 2: {"off": "@PJL SET X=OFF\n", "on": "@PJL SET X=ON\n"}, 3: "on"}}}],
     [decoded_definition()]),
    ("names and strings as raw bytes",
     [{b"output_type": b"Pdf", b"vendor": b"HP", b"jcl_begin": b"\x1b%-12345X@PJL JOB\n",
       b"jcl_to_interpreter": b"@PJL ENTER LANGUAGE = PDF\n", b"jcl_end": b"\x1b%-12345X",
       b"options": {b"X": {b"order": 10, b"option_type": 1, b"default_command": b"on",
                           b"commands": {b"off": b"@PJL SET X=OFF\n", b"on": b"@PJL SET X=ON\n"}}}}],
     [decoded_definition()]),
    ("unknown keys and indexes are skipped with their values",
     [dict(definition(), extra={"deep": [1, [2, [3]]]}, **{"6": 1}), ],
     [decoded_definition()]),
    ("an index beyond the last field is skipped",
     Raw(raw_array(Raw(raw_map(*definition().items(), (6, [1, 2]), (200, "x"))))),
     [decoded_definition()]),
    ("a missing default is absent, nil too",
     [definition(options={"A": {k: v for k, v in option().items() if k != "default_command"},
                          "B": option(default=None)})],
     [decoded_definition(options={n: {"order": 10, "option_type": 1, "default_command": None,
                                      "commands": {"off": "@PJL SET X=OFF\n", "on": "@PJL SET X=ON\n"}}
                                  for n in ("A", "B")})]),
    ("integers in any form that fits",
     [definition(options={"A": option(order=Raw(b"\xd0\x05")), "B": option(order=4294967295),
                          "C": option(order=Raw(b"\xcf" + (650).to_bytes(8, "big")), option_type=Raw(b"\xd3" + (2).to_bytes(8, "big")))})],
     [decoded_definition(options={
         "A": {"order": 5, "option_type": 1, "default_command": "on", "commands": option()["commands"]},
         "B": {"order": 4294967295, "option_type": 1, "default_command": "on", "commands": option()["commands"]},
         "C": {"order": 650, "option_type": 2, "default_command": "on", "commands": option()["commands"]}})]),
    ("a repeated option or choice keeps the later value",
     [definition(options=Raw(raw_map(("X", option(order=1)), ("X", option(order=2)))))]
     + [definition(options={"X": option(commands=Raw(raw_map(("on", "first\n"), ("on", "@PJL SET X=ON\n"))))})],
     [decoded_definition(options={"X": {"order": 2, "option_type": 1, "default_command": "on",
                                        "commands": option()["commands"]}}),
      decoded_definition(options={"X": {"order": 10, "option_type": 1, "default_command": "on",
                                        "commands": {"on": "@PJL SET X=ON\n"}}})]),
    ("every vendor by name and by index",
     [definition(vendor=name) for name in VENDORS] + [definition(vendor=i) for i in range(len(VENDORS))],
     [decoded_definition(vendor=name) for name in VENDORS] * 2),
    ("1023 nested levels in all",
     [dict(definition(), extra=nested(1023 - 2))],
     [decoded_definition()]),
    ("what follows the value is not read", Raw(pack([definition()]) + b"\xc1\xc1"), [decoded_definition()]),
]


@pytest.mark.parametrize("name,value,expected", GOOD_DEFINITIONS, ids=[c[0] for c in GOOD_DEFINITIONS])
def test_definitions_in_the_accepted_forms(name, value, expected):
    assert decode("definitions", value) == {"ok": expected}


def without(record, field):
    return {k: v for k, v in record.items() if k != field}


BAD_DEFINITIONS = [
    ("top level not an array", {"a": 1}, "invalid type: map, expected a sequence"),
    ("record of another type", ["HP"], 'invalid type: string "HP", expected struct PrinterCommandDefinition with 6 elements'),
    ("short definition array", [[2, 3, "", "", ""]],
     "invalid length 5, expected struct PrinterCommandDefinition with 6 elements"),
    ("long definition array", [[2, 3, "", "", "", {}, None]], "array had incorrect length, expected 6"),
    ("short option array", [definition(options={"X": [1, 1, {}]})],
     "invalid length 3, expected struct PrinterCommandOption with 4 elements"),
    ("long option array", [definition(options={"X": [1, 1, {}, None, "more"]})],
     "array had incorrect length, expected 4"),
    ("duplicate field", Raw(raw_array(Raw(raw_map(*definition().items(), ("vendor", "HP"))))),
     "duplicate field `vendor`"),
    ("duplicate field by name and index", Raw(raw_array(Raw(raw_map(*definition().items(), (1, 3))))),
     "duplicate field `vendor`"),
    ("missing field", [without(definition(), "jcl_end")], "missing field `jcl_end`"),
    ("missing option field", [definition(options={"X": without(option(), "order")})], "missing field `order`"),
    ("missing commands", [definition(options={"X": without(option(), "commands")})], "missing field `commands`"),
    ("field key of another type", Raw(raw_array(Raw(raw_map(*definition().items(), (-1, 0))))),
     "invalid type: integer `-1`, expected field identifier"),
    ("unknown option type", [definition(options={"X": option(option_type=3)})],
     "invalid value: 3, expected one of: 0, 1, 2"),
    ("option type beyond a byte", [definition(options={"X": option(option_type=300)})],
     "invalid value: integer `300`, expected u8"),
    ("negative order", [definition(options={"X": option(order=-1)})], "invalid value: integer `-1`, expected u32"),
    ("order beyond 32 bits", [definition(options={"X": option(order=2 ** 32)})],
     "invalid value: integer `4294967296`, expected u32"),
    ("unknown vendor", [definition(vendor="Acme")],
     "unknown variant `Acme`, expected one of " + ", ".join("`%s`" % v for v in VENDORS)),
    ("vendor names are case-sensitive", [definition(vendor="hp")],
     "unknown variant `hp`, expected one of " + ", ".join("`%s`" % v for v in VENDORS)),
    ("vendor index out of range", [definition(vendor=14)],
     "invalid value: integer `14`, expected variant index 0 <= i < 14"),
    ("output type index out of range", [definition(output_type=7)],
     "invalid value: integer `7`, expected variant index 0 <= i < 7"),
    ("unknown output type", [definition(output_type="PDF")],
     "unknown variant `PDF`, expected one of `Raw`, `Postscript`, `Pdf`, `Pcl6`, `PwgRaster`, `UrfRaster`, `Pcl6Raster`"),
    ("variant map of two entries", [definition(vendor={"HP": None, "Canon": None})],
     "array had incorrect length, expected 2"),
    ("empty variant map", [definition(output_type={})], "array had incorrect length, expected 0"),
    ("variant index in a signed form", [definition(vendor=Raw(b"\xd0\x03"))],
     "invalid type: integer `3`, expected enum Vendor"),
    ("invalid UTF-8", [definition(jcl_begin=b"\xff\xfe")], "string found to be invalid utf8"),
    ("string of another type", [definition(jcl_end=5)], "invalid type: integer `5`, expected a string"),
    ("command of another type", [definition(options={"X": option(commands={"on": True})})],
     "invalid type: boolean `true`, expected a string"),
    ("options not a map", [definition(options=["X"])], "invalid type: sequence, expected a map"),
    ("1024 nested levels in all", [dict(definition(), extra=nested(1024 - 2))], "depth limit exceeded"),
    ("truncated value", Raw(pack([definition()])[:-3]), "unexpected end of MessagePack data"),
]


@pytest.mark.parametrize("name,value,error", BAD_DEFINITIONS, ids=[c[0] for c in BAD_DEFINITIONS])
def test_definitions_fail_with_the_decoders_text(name, value, error):
    assert decode("definitions", value) == {"error": error}


def test_a_stream_that_ends_early_is_refused():
    stored = deflate(msgpack.packb([definition()] * 50))
    assert probe("definitions", stored[: len(stored) // 2]) == {"error": "truncated DEFLATE stream"}
    framed = zlib.compress(msgpack.packb([definition()]))
    assert probe("definitions", framed)["error"].startswith("invalid DEFLATE stream")


def test_vendor_map_keeps_every_kind_and_orders_its_tables():
    value = {"xerox": {"staple": {"uleft": ["StapleLocation=1Staple"]}, "versalink": {"custom": ["MediaSelection=Auto"]}},
             "canon": {"booklet": {"native-layout": True, "fold": []}, "n": -5, "u": 2 ** 63 - 1, "f": 1.5},
             "km": {"job-tracking-id": "DRIVERJOBID=\"{}\""}}
    out = decode("vendor-map", value)
    assert out == {"ok": value}
    assert list(out["ok"]) == ["canon", "km", "xerox"]
    assert list(out["ok"]["canon"]) == ["booklet", "f", "n", "u"]


BAD_VENDOR_MAPS = [
    ("duplicate key", Raw(raw_map(("hp", {}), ("hp", {}))), "duplicate key: `hp`"),
    ("nil", {"hp": None}, "invalid type: unit value, expected any valid value"),
    ("raw bytes", {"hp": {"x": b"\x01"}}, "invalid type: byte array, expected any valid value"),
    ("unsigned beyond signed 64 bits", {"hp": 2 ** 63}, "u64 value was too large"),
    ("key not a string", Raw(raw_map((1, {}))), "invalid type: integer `1`, expected a string key"),
    ("top level not a table", [{"hp": {}}], "the vendor feature map is not a table"),
    ("invalid UTF-8", {"hp": [Raw(b"\xa2\xc3\x28")]}, "string found to be invalid utf8"),
    ("1024 nested levels", {"hp": nested(1023)}, "depth limit exceeded"),
]


@pytest.mark.parametrize("name,value,error", BAD_VENDOR_MAPS, ids=[c[0] for c in BAD_VENDOR_MAPS])
def test_vendor_map_fails_with_the_decoders_text(name, value, error):
    assert decode("vendor-map", value) == {"error": error}


def test_vendor_map_within_the_nesting_budget():
    # Too deep for Python's JSON reader: the answer is checked as text.
    text = probe_text("vendor-map", deflate(pack({"hp": nested(1022)})))
    assert text.startswith('{"ok":{"hp":[[[') and text.rstrip().endswith("]]]}}")
