"""The built service program starts and reports its version."""


def test_version(run_program):
    result = run_program("vortad", "--version")
    assert result.returncode == 0
    assert "3.36.0-release" in result.stdout
