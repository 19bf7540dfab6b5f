"""The sign-in page's script, run by node against a small stand-in of the browser's document: the remembered
users in the "users" cookie (at most three, newest first), the choice of another account, and the refusal of a
user name with a comma. The script is taken from the page as the service serves it."""

import json
import re
import shutil
import subprocess

import pytest

from test_http import curl, service  # noqa: F401 (a fixture)
from web_service import authorize_target

RUN = r"""
const vm = require("vm");
const {script, cookie, steps} = JSON.parse(require("fs").readFileSync(0, "utf8"));
function element(id) {
  return {id, hidden: false, value: "", textContent: "", options: [], selectedIndex: -1, focused: false,
          appendChild(o) { this.options.push(o); if (this.selectedIndex < 0) { this.selectedIndex = 0; this.value = o.value; } },
          focus() { this.focused = true; }};
}
const elements = {show_error: element("show_error"), userIdSelect: element("userIdSelect"), userId: element("userId")};
elements.show_error.textContent = "  ";  // the page's markup: an empty, hidden box
elements.show_error.hidden = true;
elements.userId.hidden = true;
const cookies = {jar: cookie, written: []};
const document = {
  getElementById: (id) => elements[id],
  createElement: () => ({value: "", textContent: ""}),
  get cookie() { return cookies.jar; },
  set cookie(v) { cookies.written.push(v); cookies.jar = v.split(";")[0]; },
};
const alerts = [];
const loads = [];
const context = {document, alert: (m) => alerts.push(m), Date,
                 window: {addEventListener: (name, f) => { if (name === "load") loads.push(f); }}};
vm.createContext(context);
vm.runInContext(script, context);
loads.forEach((f) => f());
const out = {options: elements.userIdSelect.options.map((o) => [o.value, o.textContent]),
             select_hidden: elements.userIdSelect.hidden, input_hidden: elements.userId.hidden,
             error_hidden: elements.show_error.hidden, submits: []};
for (const step of steps) {
  if ("select" in step) { elements.userIdSelect.value = step.select; vm.runInContext("selectOnChange()", context); }
  if ("input" in step) elements.userId.value = step.input;
  const posted = vm.runInContext("onSubmit()", context);
  out.submits.push({posted, cookie: cookies.written.at(-1) || null, alerts: alerts.splice(0), input: elements.userId.value,
                    input_hidden: elements.userId.hidden, focused: elements.userId.focused});
}
process.stdout.write(JSON.stringify(out));
"""


def run_page(port, cookie, steps, lang="fr-FR"):
    if shutil.which("node") is None:
        pytest.skip("node is not installed")
    _, status, _, body = curl(port, "GET", authorize_target(lang))
    assert status == 200
    script = re.search(r"<script>(.*?)</script>", body.decode(), re.S)[1]
    done = subprocess.run(["node", "-e", RUN], input=json.dumps({"script": script, "cookie": cookie, "steps": steps}),
                          capture_output=True, text=True, timeout=60, check=True)
    return json.loads(done.stdout)


def users(cookie_text):
    name, _, value = cookie_text.split(";")[0].partition("=")
    assert name == "users"
    return value.split(",")


def test_without_remembered_users_the_name_is_typed(service):
    out = run_page(service.web_port, "", [{"input": "ann@example.org"}])
    assert out["select_hidden"] and not out["input_hidden"] and out["error_hidden"]
    submit = out["submits"][0]
    assert submit["posted"] is True
    assert users(submit["cookie"]) == ["ann@example.org"]
    assert "; path=/" in submit["cookie"] and "expires=" in submit["cookie"]


def test_remembered_users_are_offered_newest_first_and_kept_to_three(service):
    cookie = "theme=dark; users=a@x.org,b@x.org,c@x.org"
    out = run_page(service.web_port, cookie, [
        {"select": "another", "input": "d@x.org"},   # a fourth user: the oldest goes
        {"select": "c@x.org"},                       # the second entry moves to the front
        {"select": "c@x.org"},                       # the first stays first, and is written again
    ])
    assert out["options"] == [["a@x.org", "a@x.org (dernière utilisation)"], ["b@x.org", "b@x.org"],
                              ["c@x.org", "c@x.org"], ["another", "Utiliser un autre compte"]]
    first, second, third = out["submits"]
    assert first["focused"] and users(first["cookie"]) == ["d@x.org", "a@x.org", "b@x.org"]
    assert users(second["cookie"]) == ["c@x.org", "d@x.org", "a@x.org"] and second["input"] == "c@x.org"
    assert second["input_hidden"], "a remembered user needs no typing"
    assert users(third["cookie"]) == ["c@x.org", "d@x.org", "a@x.org"]


def test_a_user_name_with_a_comma_is_refused_in_the_page_language(service):
    out = run_page(service.web_port, "users=a@x.org", [{"select": "another", "input": "a,b@x.org"}])
    submit = out["submits"][0]
    assert submit["posted"] is False and submit["cookie"] is None
    assert submit["alerts"] == ["Erreur dans le nom d'utilisateur\u00a0: le symbole ',' est interdit\u00a0!"]
