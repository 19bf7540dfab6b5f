"""The installation (`make install`: `cmake --install` of the build), staged under DESTDIR as a packager stages
it: the programs (the render program beside vortad) and launchctl in the prefix's bin, the polkit action where
polkitd reads it, the app's desktop entry (valid, naming the installed app and its icon) and the icon in the
hicolor theme at each size; nothing outside the prefix but the system's own folders that name it. `make uninstall` (cmake/VortaUninstall.cmake over
the build's install manifest) removes every file the installation wrote, under the same DESTDIR."""

import os
import shutil
import struct
import subprocess
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

from conftest import BUILD_DIR, SOURCE_DIR, install_build, install_prefix

ICON = "com.tarvel.vortaclient"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
POLKIT_ACTIONS = Path("usr/share/polkit-1/actions")


def cups_backends():
    """CUPS's backend folder, where the installation puts the queues' backend."""
    server_bin = subprocess.run(["cups-config", "--serverbin"], capture_output=True, text=True, check=True).stdout
    return Path(server_bin.strip().lstrip("/")) / "backend"


@pytest.fixture(scope="module")
def stage():
    root = Path(tempfile.mkdtemp(prefix="vorta-stage-"))
    try:
        yield root, install_build(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def desktop_entry(path):
    lines = path.read_text().splitlines()
    assert lines[0] == "[Desktop Entry]"
    return dict(line.split("=", 1) for line in lines[1:] if line and not line.startswith("#"))


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", path
    return struct.unpack(">II", data[16:24])


def test_every_file_is_in_its_place(stage):
    root, files = stage
    prefix = Path(install_prefix().lstrip("/"))
    icons = [prefix / "share/icons/hicolor" / f"{n}x{n}" / "apps" / f"{ICON}.png" for n in ICON_SIZES]
    expected = {prefix / "bin/vortad", prefix / "bin/vortad-render", prefix / "bin/vortaclient",
                prefix / "bin/launchctl", POLKIT_ACTIONS / "com.tarvel.vortaclient.policy",
                prefix / "share/applications/com.tarvel.vortaclient.desktop",
                prefix / "share/icons/hicolor/scalable/apps" / f"{ICON}.svg", *icons}
    assert expected <= set(files), sorted(expected - set(files))
    elsewhere = [f for f in files if not any(f.is_relative_to(place) for place in (prefix, POLKIT_ACTIONS,
                                                                                     cups_backends()))]
    assert elsewhere == []
    for name in ("vortad", "vortad-render", "vortaclient", "launchctl"):
        assert os.access(root / prefix / "bin" / name, os.X_OK), name
    # `vortad install` writes the service's job into a folder a Linux system does not have.
    assert (root / "Library/LaunchDaemons").is_dir()

    for icon, size in zip(icons, ICON_SIZES):
        assert png_size(root / icon) == (size, size), icon
    svg = ElementTree.parse(root / prefix / "share/icons/hicolor/scalable/apps" / f"{ICON}.svg").getroot()
    assert svg.tag == "{http://www.w3.org/2000/svg}svg"
    _, _, width, height = svg.get("viewBox").split()
    assert width == height


def test_the_desktop_entry_is_valid_and_starts_the_installed_app(stage):
    root, _ = stage
    path = root / install_prefix().lstrip("/") / "share/applications/com.tarvel.vortaclient.desktop"
    checked = subprocess.run(["desktop-file-validate", str(path)], capture_output=True, text=True, timeout=60)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, "", "")
    entry = desktop_entry(path)
    assert entry["Type"] == "Application"
    assert entry["Exec"] == f"{install_prefix()}/bin/vortaclient"
    assert entry["Icon"] == ICON
    # A menu-bar app opens no window at its start: a startup notification would wait for one in vain.
    assert entry["StartupNotify"] == "false"


def test_uninstall_removes_every_file_the_installation_wrote(tmp_path):
    root = tmp_path / "stage"
    files = install_build(root)
    manifest = BUILD_DIR / "install_manifest.txt"
    assert sorted(Path(line.lstrip("/")) for line in manifest.read_text().splitlines()) == files

    def uninstall(manifest=manifest):
        return subprocess.run(["cmake", f"-DMANIFEST={manifest}", "-P", str(SOURCE_DIR / "cmake/VortaUninstall.cmake")],
                              capture_output=True, text=True, timeout=120, env=dict(os.environ, DESTDIR=str(root)))

    done = uninstall()
    assert done.returncode == 0, done.stderr
    assert [path for path in root.rglob("*") if not path.is_dir()] == []
    # Again: nothing left to remove is no error; without a manifest there is nothing to go by.
    assert uninstall().returncode == 0
    missing = uninstall(tmp_path / "install_manifest.txt")
    assert missing.returncode != 0
    said = " ".join(missing.stderr.split())  # as CMake wraps it
    assert f"Nothing to uninstall: {tmp_path / 'install_manifest.txt'} is missing" in said, missing.stderr
