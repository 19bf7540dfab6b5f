"""Every translation file of the service parses cleanly with the npm @fluent/syntax parser and defines the
nine messages, as plain texts."""

from conftest import SOURCE_DIR
from npm_tools import node

CHECK = r"""
const {parse} = require("@fluent/syntax");
const files = JSON.parse(require("fs").readFileSync(0, "utf8"));
const out = {};
for (const [path, text] of Object.entries(files)) {
  const resource = parse(text, {withSpans: false});
  out[path] = resource.body.map((entry) => ({
    type: entry.type,
    id: entry.id ? entry.id.name : null,
    attributes: entry.attributes ? entry.attributes.length : 0,
    elements: entry.value ? entry.value.elements.map((e) => e.type) : [],
    annotations: entry.annotations ? entry.annotations.map((a) => a.message) : [],
  }));
}
process.stdout.write(JSON.stringify(out));
"""

IDS = ["label-user-name", "label-next", "label-close-browser", "label-last-used", "label-another-account",
       "error-symbol-prohibited", "error-server-error", "error-identity-provider-error", "error-domain-error"]
LOCALES = ["cs-CZ", "da-DK", "de-DE", "en-US", "es-ES", "fr-FR", "it-IT", "nl-NL", "pl-PL", "ru-RU", "sk-SK"]


def test_every_translation_file_is_clean_fluent_with_the_nine_messages():
    root = SOURCE_DIR / "resources" / "locale" / "service"
    files = {}
    for locale in LOCALES:
        data = (root / locale / "morvik.ftl").read_bytes()
        assert data.startswith(b"\xef\xbb\xbf") == (locale in ("cs-CZ", "pl-PL", "sk-SK")), locale
        files[locale] = data.decode("utf-8-sig")
        assert files[locale].startswith(f"# {locale}"), "each file opens with a comment naming its locale"
    parsed = node(CHECK, files)
    for locale in LOCALES:
        entries = parsed[locale]
        junk = [e["annotations"] for e in entries if e["type"] == "Junk"]
        assert not junk, (locale, junk)
        messages = [e for e in entries if e["type"] == "Message"]
        assert [m["id"] for m in messages] == IDS, locale
        for m in messages:
            assert m["attributes"] == 0 and m["elements"] == ["TextElement"], (locale, m)
