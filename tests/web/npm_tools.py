"""The npm test tools of tests/npm (installed by scripts/install-npm-tools): runs a node script with them.

On a developer machine without them the tests that need them are skipped with a clear message; the CI path
(make test) installs them first.
"""

import json
import shutil
import subprocess
from pathlib import Path

import pytest

TOOLS = Path(__file__).parents[1] / "npm"


def node(script, payload):
    """Runs the node script with the tools on its module path; the payload goes in as JSON, the result comes out."""
    modules = TOOLS / "node_modules"
    if shutil.which("node") is None or not (modules / "handlebars").is_dir() or not (modules / "@fluent").is_dir():
        pytest.skip("the npm test tools are not installed: run scripts/install-npm-tools")
    done = subprocess.run(["node", "-e", script], input=json.dumps(payload), capture_output=True, text=True,
                          timeout=120, env={"NODE_PATH": str(modules), "PATH": "/usr/bin:/bin"}, check=True)
    return json.loads(done.stdout)
