#!/usr/bin/python3
"""Builds the rendering library's two built-in data sets from their readable sources.

    generate.py DEFINITIONS.yaml VENDOR_FEATURES.yaml OUTPUT.cpp

Each data set is one MessagePack value, stored as a raw DEFLATE stream (no zlib or gzip framing) in a
byte array of the generated C++ source. The printer definitions are an array of records written as maps
with their field names in alphabetical order; options and commands in key order; absent defaults as nil.
The vendor feature map is a map of tables, keys in order.

Before writing anything the sources are checked, and a fault ends the build with a message naming the
place: unknown or duplicate keys, values of the wrong kind, choice names not in lower case, a default
that is not one of its option's choices, two option names of one definition equal but for case, a PJL
command that is not whole lines, and vendor settings that name an option or choice that none of the
vendor's definitions has.
"""
import sys
import zlib

import msgpack
import yaml

VENDORS = ["Other", "Quorvane", "Canon", "HP", "KonicaMinolta", "Kyocera", "Lexmark", "Vadid", "Sharp", "Xerox",
           "Brother", "Toshiba", "Fujifilm", "Epson"]
VENDOR_KEYS = ["other", "trq", "canon", "hp", "km", "kyocera", "lexmark", "vadid", "sharp", "xerox", "brother",
               "toshiba", "fujifilm", "epson"]
OUTPUT_TYPES = ["Raw", "Postscript", "Pdf", "Pcl6", "PwgRaster", "UrfRaster", "Pcl6Raster"]
COMMAND_TYPES = {"PostScript": 0, "Pjl": 1, "Ghostscript": 2}
# Vendor tables whose settings are not PPD options of the vendor's definitions: the job ticket's
# keywords, and the fallback that serves every vendor.
UNCHECKED_TABLES = {"trq", "default"}


class SourceError(Exception):
    pass


class StrictLoader(yaml.SafeLoader):
    """Refuses a key given twice in one mapping (PyYAML would keep the last silently)."""

    def construct_mapping(self, node, deep=False):
        if isinstance(node, yaml.MappingNode):
            seen = set()
            for key_node, _ in node.value:
                if key_node.tag == "tag:yaml.org,2002:merge":
                    continue
                key = self.construct_object(key_node, deep=True)
                if key in seen:
                    raise yaml.constructor.ConstructorError(None, None, "duplicate key %r" % (key,), key_node.start_mark)
                seen.add(key)
        return super().construct_mapping(node, deep)


def load(path):
    with open(path, encoding="utf-8") as f:
        return yaml.load(f, Loader=StrictLoader)


def expect(condition, where, message):
    if not condition:
        raise SourceError("%s: %s" % (where, message))


def expect_keys(value, where, required, optional=()):
    expect(isinstance(value, dict), where, "expected a mapping")
    unknown = set(value) - set(required) - set(optional)
    expect(not unknown, where, "unknown keys %s" % sorted(map(str, unknown)))
    missing = [k for k in required if k not in value]
    expect(not missing, where, "missing keys %s" % missing)


def expect_text(value, where):
    expect(isinstance(value, str), where, "expected a string, found %r" % (value,))
    return value


def check_command(text, kind, where):
    expect_text(text, where)
    if kind == "Pjl":
        lines = text.split("\n")
        expect(text.endswith("\n") and all(line.startswith("@PJL") for line in lines[:-1]), where,
               "a PJL command is complete @PJL lines, each ending in a line feed: %r" % text)
    elif kind == "Ghostscript":
        words = text.split(" ")
        expect(words and all(w.count("=") == 1 and w.index("=") > 0 for w in words), where,
               "a Ghostscript command is space-separated name=value parameters: %r" % text)
    else:
        expect(text != "" and "\n" not in text, where, "a PostScript command is one non-empty line: %r" % text)


def definitions_of(source):
    expect_keys(source, "definitions source", ["definitions"], ["shared"])
    records = []
    expect(isinstance(source["definitions"], list), "definitions", "expected a list")
    for index, d in enumerate(source["definitions"]):
        where = "definition %d" % index
        expect_keys(d, where, ["vendor", "output_type", "jcl_begin", "jcl_to_interpreter", "jcl_end", "options"])
        expect(d["vendor"] in VENDORS, where, "unknown vendor %r" % (d["vendor"],))
        expect(d["output_type"] in OUTPUT_TYPES, where, "unknown output type %r" % (d["output_type"],))
        where = "definition %d (%s/%s)" % (index, d["vendor"], d["output_type"])
        for key in ("jcl_begin", "jcl_to_interpreter", "jcl_end"):
            expect_text(d[key], "%s %s" % (where, key))
        expect(isinstance(d["options"], dict), where, "options: expected a mapping")
        folded = {}
        options = {}
        for name, option in d["options"].items():
            at = "%s option %r" % (where, name)
            expect_text(name, at)
            expect(name.lower() not in folded, at, "differs from option %r only in case" % folded.get(name.lower()))
            folded[name.lower()] = name
            expect_keys(option, at, ["order", "type", "commands"], ["default"])
            order = option["order"]
            expect(isinstance(order, int) and not isinstance(order, bool) and 0 <= order < 2 ** 32, at,
                   "order: expected an unsigned 32-bit integer, found %r" % (order,))
            expect(option["type"] in COMMAND_TYPES, at, "type: expected one of %s" % list(COMMAND_TYPES))
            commands = option["commands"]
            expect(isinstance(commands, dict) and commands, at, "commands: expected a non-empty mapping")
            for choice, command in commands.items():
                expect_text(choice, at)
                expect(choice == choice.lower(), at, "choice %r is not lower case" % choice)
                check_command(command, option["type"], "%s choice %r" % (at, choice))
            default = option.get("default")
            if default is not None:
                expect_text(default, at)
                expect(default in commands, at, "default %r is not one of its choices" % default)
            options[name] = {
                "commands": {c: commands[c] for c in sorted(commands, key=str.encode)},
                "default_command": default,
                "option_type": COMMAND_TYPES[option["type"]],
                "order": order,
            }
        records.append({
            "jcl_begin": d["jcl_begin"],
            "jcl_end": d["jcl_end"],
            "jcl_to_interpreter": d["jcl_to_interpreter"],
            "options": {n: options[n] for n in sorted(options, key=str.encode)},
            "output_type": d["output_type"],
            "vendor": d["vendor"],
        })
    return records


def sorted_tree(value, where):
    if isinstance(value, dict):
        out = {}
        for key in sorted(value, key=lambda k: str(k).encode()):
            expect(isinstance(key, str), where, "key %r is not a string" % (key,))
            out[key] = sorted_tree(value[key], "%s/%s" % (where, key))
        return out
    if isinstance(value, list):
        return [sorted_tree(v, where) for v in value]
    expect(isinstance(value, (str, bool)), where, "expected a table, list, string or boolean, found %r" % (value,))
    return value


def settings_lists(table, where):
    """Every settings list below a vendor table, with where it is."""
    for key, value in table.items():
        at = "%s/%s" % (where, key)
        if isinstance(value, list):
            yield at, value
        elif isinstance(value, dict):
            yield from settings_lists(value, at)


def vendor_map_of(source, definitions):
    expect_keys(source, "vendor feature source", ["vendors"], ["settings-outside-the-definitions"])
    vendors = sorted_tree(source["vendors"], "vendors")
    expected = sorted(set(VENDOR_KEYS) - {"other"} | {"default"})
    expect(sorted(vendors) == expected, "vendors", "expected the tables %s" % expected)
    outside = set()
    for entry in source.get("settings-outside-the-definitions") or []:
        expect_keys(entry, "settings-outside-the-definitions", ["vendor", "option"])
        outside.add((entry["vendor"], entry["option"].lower()))

    # Option name (lower case) to the choices any of the vendor's definitions gives it.
    choices_by_vendor = {}
    for d in definitions:
        key = VENDOR_KEYS[VENDORS.index(d["vendor"])]
        for name, option in d["options"].items():
            choices_by_vendor.setdefault(key, {}).setdefault(name.lower(), set()).update(option["commands"])

    used_outside = set()
    for vendor, table in vendors.items():
        expect(isinstance(table, dict), "vendors/" + vendor, "expected a table")
        for where, settings in settings_lists(table, "vendors/" + vendor):
            for setting in settings:
                expect(isinstance(setting, str) and setting.count("=") == 1, where,
                       "a setting is one option=choice, found %r" % (setting,))
                if vendor in UNCHECKED_TABLES:
                    continue
                option, choice = (part.lower() for part in setting.split("="))
                if (vendor, option) in outside:
                    used_outside.add((vendor, option))
                    continue
                known = choices_by_vendor.get(vendor, {})
                expect(option in known, where, "%r names no option of the vendor's definitions" % setting)
                expect(choice in known[option], where, "%r names no choice of that option" % setting)
    expect(used_outside == outside, "settings-outside-the-definitions",
           "listed but not used: %s" % sorted(outside - used_outside))
    return vendors


def deflated(value):
    packed = msgpack.packb(value, use_bin_type=True)
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return compressor.compress(packed) + compressor.flush()


def byte_array(name, data):
    lines = ["const std::uint8_t %s[] = {" % name]
    for start in range(0, len(data), 20):
        lines.append("    " + " ".join("0x%02x," % b for b in data[start:start + 20]))
    lines.append("};")
    return "\n".join(lines)


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: generate.py DEFINITIONS.yaml VENDOR_FEATURES.yaml OUTPUT.cpp")
    try:
        definitions = definitions_of(load(argv[1]))
        vendors = vendor_map_of(load(argv[2]), definitions)
    except (SourceError, yaml.YAMLError) as error:
        sys.exit("printer data: %s" % error)
    source = "\n".join([
        "// Generated by tools/printer-assets/generate.py from resources/printers/; do not edit.",
        '#include "voskel/assets/builtin_assets.h"',
        "",
        "namespace voskel::assets::builtin {",
        "namespace {",
        "",
        byte_array("kPrinterDefinitions", deflated(definitions)),
        "",
        byte_array("kVendorFeatureMap", deflated(vendors)),
        "",
        "}  // namespace",
        "",
        "std::span<const std::uint8_t> printer_definitions() {",
        "    return kPrinterDefinitions;",
        "}",
        "",
        "std::span<const std::uint8_t> vendor_feature_map() {",
        "    return kVendorFeatureMap;",
        "}",
        "",
        "}  // namespace voskel::assets::builtin",
        "",
    ])
    with open(argv[3], "w", encoding="utf-8") as f:
        f.write(source)


if __name__ == "__main__":
    main(sys.argv)
