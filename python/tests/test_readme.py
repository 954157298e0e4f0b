"""The README's "From Python" section as it stands: its Python code and its console sessions,
read from the README's text, run from a fresh copy of the clone after the build."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from conftest import PYTHON_DIR, emulator_path

TOP = PYTHON_DIR.parent


def section() -> str:
    readme = (TOP / "README.md").read_text()
    return readme.split("\n## From Python\n", 1)[1].split("\n## ", 1)[0]


def python_files() -> dict[str, str]:
    """Each ```python block, under the file name the text names last before it."""
    files = {}
    text = section()
    for block in re.finditer(r"^```python\n(.*?)^```$", text, re.M | re.S):
        named = re.findall(r"`(python/[\w/]+\.py)`", text[: block.start()])
        assert named, "a Python block that the text names no file for"
        files[named[-1]] = block.group(1)
    return files


def sessions() -> list[list[tuple[str, list[str]]]]:
    """Each ```console block: its commands ("$ " lines), each with the lines shown after it."""
    found = []
    for block in re.findall(r"^```console\n(.*?)^```$", section(), re.M | re.S):
        commands: list[tuple[str, list[str]]] = []
        for line in block.splitlines():
            if line.startswith("$ "):
                commands.append((line[2:], []))
            else:
                assert commands, f"output before any command: {line!r}"
                commands[-1][1].append(line)
        found.append(commands)
    return found


def as_shown(lines: list[str]) -> list[str]:
    """Lines as the README can promise them: times aside, and in any order (boards finish in
    either)."""
    return sorted(re.sub(r"\(\d+\.\d s\)", "(... s)", line) for line in lines)


def test_the_readme_shows_the_example_as_it_is():
    assert python_files() == {
        "python/examples/program_all.py": (PYTHON_DIR / "examples" / "program_all.py").read_text()
    }


def test_the_readme_sessions_run_as_shown(tmp_path):
    # A clone after the build: its files, the build tree as build/, and the README's code.
    clone = tmp_path / "clone"
    clone.mkdir()
    shutil.copy(TOP / "CMakeLists.txt", clone)
    shutil.copytree(
        PYTHON_DIR,
        clone / "python",
        ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "tests"),
    )
    (clone / "build").symlink_to(os.environ["TOVARIN_BUILD_DIR"])
    for name, code in python_files().items():
        (clone / name).write_text(code)
    # The library and tovarin-emu as installed: found by the loader and on the PATH. Debian's
    # python3 comes first, as on a fresh Debian machine.
    library = Path(os.environ["TOVARIN_LIBRARY"]).resolve()
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "TOVARIN_LIBRARY")}
    env["LD_LIBRARY_PATH"] = str(library.parent)
    env["PATH"] = os.pathsep.join(
        [str(emulator_path().parent), str(Path(sys.executable).parent), env["PATH"]]
    )
    shown = sessions()
    assert len(shown) >= 3
    for session in shown:
        for command, expected in session:
            done = subprocess.run(
                ["bash", "-c", command],
                cwd=clone,
                env=env,
                capture_output=True,
                text=True,
                timeout=300,
            )
            assert done.returncode == 0, f"$ {command}\n{done.stdout}\n{done.stderr}"
            if expected:
                assert as_shown(done.stdout.splitlines()) == as_shown(expected), command
