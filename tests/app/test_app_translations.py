"""The app's eleven translation files against the npm @fluent/syntax parser: each parses without junk, holds one
simple message per id in the English file's order (less the three English-only menu texts), and keeps every
placeable of the English text. The dialog layouts ask only for ids every file holds."""

import re
import sys
from pathlib import Path

from conftest import SOURCE_DIR

sys.path.insert(0, str(Path(__file__).parents[1] / "web"))
from npm_tools import node  # noqa: E402

CHECK = r"""
const {parse} = require("@fluent/syntax");
const files = JSON.parse(require("fs").readFileSync(0, "utf8"));
const out = {};
for (const [locale, text] of Object.entries(files)) {
  const resource = parse(text, {withSpans: false});
  out[locale] = resource.body.map((entry) => ({
    type: entry.type,
    id: entry.id ? entry.id.name : null,
    attributes: entry.attributes ? entry.attributes.length : 0,
    elements: entry.value ? entry.value.elements.map((e) => e.type === "Placeable"
      ? "$" + (e.expression.id ? e.expression.id.name : e.expression.type) : "text") : [],
    annotations: entry.annotations ? entry.annotations.map((a) => a.message) : [],
    content: entry.content || null,
  }));
}
process.stdout.write(JSON.stringify(out));
"""

LOCALES = ["cs-CZ", "da-DK", "de-DE", "en-US", "es-ES", "fr-FR", "it-IT", "nl-NL", "pl-PL", "ru-RU", "sk-SK"]
ENGLISH_ONLY = {"menu-synchronization-in-progress", "menu-authenticate", "menu-is-connected"}
ROOT = SOURCE_DIR / "resources" / "locale" / "app"


def parsed_files():
    files = {locale: (ROOT / locale / "zepclient.ftl").read_text(encoding="utf-8") for locale in LOCALES}
    return files, node(CHECK, files)


def test_every_file_is_clean_fluent_with_the_english_ids_and_placeables():
    files, parsed = parsed_files()
    english = {e["id"]: e for e in parsed["en-US"] if e["type"] == "Message"}
    assert len(english) == 109
    assert list(english)[0] == "zep-client"
    for locale in LOCALES:
        assert files[locale].startswith(f"# {locale}: Fluent translation file for ZEP client\n"), locale
        entries = parsed[locale]
        junk = [(e["content"], e["annotations"]) for e in entries if e["type"] == "Junk"]
        assert not junk, (locale, junk)
        messages = [e for e in entries if e["type"] == "Message"]
        expected_ids = [i for i in english if locale == "en-US" or i not in ENGLISH_ONLY]
        assert [m["id"] for m in messages] == expected_ids, locale
        for m in messages:
            assert m["attributes"] == 0, (locale, m["id"])
            placeables = sorted(e for e in m["elements"] if e.startswith("$"))
            assert placeables == sorted(e for e in english[m["id"]]["elements"] if e.startswith("$")), (locale, m)
        assert len(files[locale].splitlines()) == len(messages) + 1, "one message a line, one comment"


def test_the_dialog_layouts_ask_only_for_ids_that_every_file_holds():
    asked = set()
    for layout in sorted((SOURCE_DIR / "resources" / "dialogs").glob("*.xrc")):
        text = layout.read_text(encoding="ascii")
        calls = re.findall(r"\{\{(.*?)\}\}", text)
        assert calls and all(re.fullmatch(r'tr "[a-z-]+"', c) for c in calls), layout
        for element, _ in re.findall(r"<([a-z]+)>(\{\{tr \"[a-z-]+\"\}\})</\1>", text):
            assert element in ("title", "label"), layout
        asked |= set(re.findall(r'tr "([a-z-]+)"', text))
    _, parsed = parsed_files()
    for locale in LOCALES:
        ids = {e["id"] for e in parsed[locale] if e["type"] == "Message"}
        assert asked <= ids, (locale, asked - ids)
