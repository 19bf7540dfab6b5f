"""Our Handlebars engine against the npm handlebars package: the same templates and contexts give the same text,
escaping included; the two page templates of the service are among them."""

import json
import subprocess
from pathlib import Path

from conftest import SOURCE_DIR, program
from npm_tools import node

RENDER = r"""
const Handlebars = require("handlebars");
const cases = JSON.parse(require("fs").readFileSync(0, "utf8"));
const out = cases.map(({template, context}) => {
  const hb = Handlebars.create();
  hb.registerHelper("raw", (options) => options.fn());
  hb.registerHelper("tr", function (...args) {
    const options = args.pop();
    const text = "tr(" + args.map((a) => (a == null ? "" : String(a))).join("|") + ")@" + (options.data.root.lang ?? "");
    return new hb.SafeString(text);
  });
  try {
    return hb.compile(template)(context);
  } catch (e) {
    return {error: String(e.message)};
  }
});
process.stdout.write(JSON.stringify(out));
"""

TRICKY = "&<>\"'`= \u00e9 &amp; {{not a tag}}"
CONTEXT = {"lang": "fr-FR", "error_text": TRICKY, "n": 42, "f": 2.5, "t": True, "no": False, "none": None,
           "list": ["a<", 2, [3, "b"]], "users": [{"name": "ann&co"}, {"name": "<bo>"}], "obj": {"inner": {"x": "y"}}}

TEMPLATES = [
    "<p title=\"{{error_text}}\">{{error_text}}</p>{{{error_text}}}{{& error_text}}",
    "{{n}} {{f}} {{t}} {{no}} [{{none}}] [{{missing}}] [{{missing.deeper}}] {{list}} {{obj}} {{obj.inner.x}}",
    "{{#if error_text}}yes{{else}}no{{/if}} {{#if no}}x{{else}}y{{/if}} {{#unless list}}empty{{/unless}}",
    "<ul>\n  {{#each users}}\n  <li>{{@index}} {{name}}{{#if @first}} (first){{/if}}</li>\n  {{/each}}\n</ul>\n",
    "{{#each obj}}{{@key}}: {{x}}{{/each}} {{#with obj.inner}}{{x}} {{../lang}}{{/with}}",
    "{{! comment }}a {{~ n ~}} b\n{{!-- long }} --}}\nc \\{{n}}",
    "{{tr \"label-next\"}} {{tr 'x' \"js_string_data\"}} {{tr lang n}}",
    "  {{#if t}}\n    standalone\n  {{/if}}\nafter\n",
    # sub-expressions, hash arguments, raw blocks, partials and inline partials
    "{{lookup list 0}} {{lookup obj \"inner\"}} {{#with (lookup obj \"inner\")}}{{x}}{{/with}} [{{lookup obj \"no\"}}]",
    "{{#each users}}{{lookup ../list @index}};{{/each}} {{tr (lookup users.[0] \"name\") lang}}",
    "{{{{raw}}}} {{error_text}} {{#if}} {{/each}} {{{{/raw}}}}|{{error_text}}",
    "{{#*inline \"row\"}}<li>{{name}}{{@index}}</li>{{/inline}}<ul>{{#each users}}{{> row}}{{/each}}</ul>",
    "{{#*inline \"p\"}}[{{x}}|{{lang}}|{{n}}]{{/inline}}{{> p obj.inner}} {{> p n=\"<7>\"}} {{> p obj.inner n=f}}",
    "{{#*inline \"lines\"}}one {{n}}\ntwo\n{{/inline}}x\n  {{> lines}}\n    {{> lines}}\nend\n",
    "<ul>\n{{#*inline \"item\"}}<li>{{name}}</li>\n{{/inline}}\n{{#each users}}\n  {{> item}}\n{{/each}}\n</ul>\n",
]


def ours(cases):
    done = subprocess.run([str(program("templates_probe"))], input=json.dumps(cases), capture_output=True,
                          text=True, timeout=60, check=True)
    return json.loads(done.stdout)


def test_our_engine_renders_as_handlebars_does():
    pages = [(SOURCE_DIR / "resources" / "web" / "templates" / name).read_text() for name in ("login.hbs",
                                                                                               "login_ok.hbs")]
    cases = [{"template": t, "context": CONTEXT} for t in TEMPLATES + pages]
    expected = node(RENDER, cases)
    actual = ours(cases)
    for case, want, got in zip(cases, expected, actual):
        assert got == want, case["template"]
    assert TRICKY not in actual[-2] and "&amp;&lt;&gt;&quot;&#x27;&#x60;&#x3D;" in actual[-2]
