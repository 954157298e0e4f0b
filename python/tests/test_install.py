"""The package installed as Python users install it: pip into a fresh virtual environment, and
`cmake --install` under a prefix; each then imported with nothing but what that installation
gives Python."""

from __future__ import annotations

import hashlib
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import PYTHON_DIR, emulator_path
from patterns import pattern
from tovarin import FLASH_BYTES, SLOT_BYTES

TOP = PYTHON_DIR.parent
LIBRARY = Path(os.environ["TOVARIN_LIBRARY"]).resolve()
# Where Python 3.X puts and finds the modules of a prefix of its own.
OWN_PREFIX_DIR = f"lib/python{sys.version_info.major}.{sys.version_info.minor}/site-packages"


def project_version() -> str:
    version = os.environ.get("TOVARIN_PROJECT_VERSION")
    if not version:
        pytest.skip("TOVARIN_PROJECT_VERSION is set by CTest")
    return version


def clone(folder: Path) -> Path:
    """What pip needs of a clone: the package's folder and CMakeLists.txt, which holds the
    version. A copy, so that pip's build files stay out of the source tree."""
    folder.mkdir()
    shutil.copy(TOP / "CMakeLists.txt", folder)
    shutil.copytree(
        PYTHON_DIR,
        folder / "python",
        ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "tests"),
    )
    return folder


def environment(**changes: str) -> dict[str, str]:
    """This environment without the variables that point Python at the source tree or at a
    library file: the installed package finds the library by its soname, through the loader's
    path (standing in for the library's installed folder)."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "TOVARIN_LIBRARY")}
    env["LD_LIBRARY_PATH"] = str(LIBRARY.parent)
    env.update(changes)
    return env


def run(command: list, cwd: Path, **changes: str) -> str:
    done = subprocess.run(
        [str(part) for part in command],
        cwd=cwd,
        env=environment(**changes),
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, f"{command}\n{done.stdout}\n{done.stderr}"
    return done.stdout


REPORT = """
import hashlib, importlib.metadata, json, tovarin
with tovarin.Board() as board:
    slot = board.read_slot(3)
print(json.dumps([tovarin.__file__, tovarin.__version__, importlib.metadata.version("tovarin"),
                  tovarin._native.path, len(slot), hashlib.sha256(slot).hexdigest()]))
"""


def test_pip_installs_into_a_fresh_venv_and_the_package_reads_a_slot(tmp_path):
    tree = clone(tmp_path / "clone")
    run([sys.executable, "-m", "venv", "--system-site-packages", "venv"], tree)
    run([tree / "venv/bin/pip", "install", "--no-build-isolation", "--no-index", "./python"], tree)
    flash = tmp_path / "flash.img"
    flash.write_bytes(pattern(FLASH_BYTES, seed=32))
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    output = run(
        [emulator_path(), "--flash", flash, "--", tree / "venv/bin/python", "-c", REPORT], elsewhere
    )
    file, version, metadata, library, length, digest = json.loads(output)
    assert Path(file) == tree / "venv" / OWN_PREFIX_DIR / "tovarin" / "__init__.py"
    assert version == metadata == project_version()
    assert library == "libtovarin.so.1"
    slot = flash.read_bytes()[3 * SLOT_BYTES : 4 * SLOT_BYTES]
    assert [length, digest] == [SLOT_BYTES, hashlib.sha256(slot).hexdigest()]


def debian_search_path() -> list[str]:
    """The folders Debian's Python searches, as it says itself."""
    code = "import json, sys; print(json.dumps(sys.path))"
    return json.loads(run([sys.executable, "-c", code], TOP))


def cmake_install(prefix: object, cwd: Path, **changes: str) -> None:
    build = os.environ["TOVARIN_BUILD_DIR"]
    command = [os.environ.get("CMAKE", "cmake"), "--install", build, "--prefix", prefix]
    run(command + ["--component", "python3-tovarin"], cwd, **changes)


IMPORT = "import tovarin; print(tovarin.__file__, tovarin.__version__)"


@pytest.mark.parametrize("prefix", ["/usr", "/usr/local"])
def test_cmake_install_puts_the_module_where_debians_python_looks(tmp_path, prefix):
    version = project_version()
    root = tmp_path / "root"
    cmake_install(prefix, tmp_path, DESTDIR=str(root))
    installed = sorted(root.rglob("tovarin/__init__.py"))
    assert len(installed) == 1
    folder = "/" + str(installed[0].parent.parent.relative_to(root))
    # Under /usr Debian's own folder, not the one of /usr/local that lies under /usr too.
    searched = debian_search_path()
    expected = [e for e in searched if e.startswith(prefix + "/lib/") and e.endswith("-packages")]
    assert folder == expected[0]
    # Imported from there alone: -S leaves Python's site folders out.
    output = run([sys.executable, "-S", "-c", IMPORT], tmp_path, PYTHONPATH=str(root) + folder)
    assert output.split() == [str(installed[0]), version]


def test_cmake_install_under_a_prefix_of_its_own_serves_the_python_made_there(tmp_path):
    # A virtual environment is a prefix whose Python searches only its own folder.
    prefix = tmp_path / "prefix"
    run([sys.executable, "-m", "venv", prefix], tmp_path)
    cmake_install(prefix, tmp_path)
    output = run([prefix / "bin/python", "-c", IMPORT], tmp_path)
    assert output.split() == [
        str(prefix / OWN_PREFIX_DIR / "tovarin" / "__init__.py"),
        project_version(),
    ]
