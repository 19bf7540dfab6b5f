"""The committed logo pictures (the sign-in pages' logo and the app's about box picture) are what their drawing
script, resources/web/make_logo.py, draws now: a changed drawing that was not run again, or a picture edited by
hand, fails here."""

import importlib.util
import subprocess

import pytest

from conftest import SOURCE_DIR

FOLDER = SOURCE_DIR / "resources" / "web"


def drawing_script():
    spec = importlib.util.spec_from_file_location("make_logo", FOLDER / "make_logo.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


make_logo = drawing_script()


@pytest.mark.parametrize("path,width,height,samples", make_logo.PICTURES, ids=[p[0] for p in make_logo.PICTURES])
def test_the_committed_picture_is_the_drawing(tmp_path, path, width, height, samples):
    drawn = tmp_path / "drawn.png"
    make_logo.write_png(drawn, width, height, samples)
    committed = FOLDER / path
    assert drawn.read_bytes() == committed.read_bytes(), f"run make_logo.py in {FOLDER} again"
    size = subprocess.run(["identify", "-format", "%w %h", str(committed)], capture_output=True, text=True,
                          check=True, timeout=60).stdout
    assert size == f"{width} {height}"


def test_the_about_picture_is_200_by_100_with_the_logo_whole_inside():
    """The about box's picture: the logo at the picture's width, nothing of it cut off at an edge, and as much
    room above it as below."""
    path, width, height, _ = make_logo.PICTURES[1]
    assert (path, width, height) == ("../icons/about_logo.png", 200, 100)
    opaque = subprocess.run(["convert", str(FOLDER / path), "-alpha", "extract", "-threshold", "0", "-format", "%@",
                             "info:"], capture_output=True, text=True, check=True, timeout=60).stdout
    extent, left, top = opaque.split("+")
    w, h = (int(v) for v in extent.split("x"))
    left, top = int(left), int(top)
    assert 0 < left and 0 < top and left + w < width and top + h < height, opaque
    assert abs(top - (height - top - h)) <= 1, opaque
