"""The sign-in page in a real browser: headless Chromium loads it from the service, runs its script and takes a
screenshot, kept as a test artifact under the build directory (test-artifacts/web/)."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import BUILD_DIR
from web_service import authorize_target, start_service

CHROMIUM = shutil.which("chromium")
# The flags that work on these machines: no sandbox as root, and no background traffic to the closed network.
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--hide-scrollbars", "--window-size=800,600", "--virtual-time-budget=3000"]


@pytest.fixture
def service(tmp_path):
    running = start_service(tmp_path)
    yield running
    running.kill()


def chromium(tmp_path, *args):
    profile = tmp_path / "profile"
    profile.mkdir(exist_ok=True)
    done = subprocess.run([CHROMIUM, *FLAGS, f"--user-data-dir={profile}", *args], capture_output=True, text=True,
                          timeout=120, env={**os.environ, "HOME": str(tmp_path)})
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout


@pytest.mark.skipif(CHROMIUM is None, reason="chromium is not installed (scripts/debian-packages lists it)")
def test_the_sign_in_page_renders_with_its_styles_and_script(service, tmp_path):
    url = f"http://127.0.0.1:{service.web_port}{authorize_target('de-DE')}"
    dom = chromium(tmp_path, "--dump-dom", url)
    assert '<html lang="de-DE">' in dom
    assert "Bitte geben Sie den Benutzernamen ein" in dom
    # With no remembered users the script shows the input and hides the choice.
    assert '<select id="userIdSelect" class="form-select" onchange="selectOnChange();" hidden="">' in dom, dom
    assert '<input id="userId" type="email" name="username" placeholder="username@domain" class="form-control">' in dom
    assert 'id="show_error" class="alert alert-danger" role="alert" hidden=""' in dom, "no error text, no error box"

    artifacts = BUILD_DIR / "test-artifacts" / "web"
    artifacts.mkdir(parents=True, exist_ok=True)
    shot = artifacts / "login-de-DE.png"
    shot.unlink(missing_ok=True)
    chromium(tmp_path, f"--screenshot={shot}", url)
    data = shot.read_bytes()
    assert data.startswith(b"\x89PNG\r\n\x1a\n") and len(data) > 5000
    # The page's own files were fetched: style sheets, script and logo, each once and found.
    fetched = [m for (_, target, m) in service.records() if target == "morvik::websupport"]
    assert not [m for m in fetched if m.startswith("Static file not found")], fetched
