"""The package's version: the project's, which CMakeLists.txt holds.

This file serves the source tree, where the package runs in place. Building the package (pip,
``cmake --install``, the python3-tovarin package) puts a file of the same name in its place
that holds the version itself.
"""

import re
from pathlib import Path

_PROJECT = Path(__file__).resolve().parents[2] / "CMakeLists.txt"


def project_version() -> str:
    """The VERSION of CMakeLists.txt's project() call."""
    try:
        text = _PROJECT.read_text(encoding="utf-8")
    except OSError as error:
        raise ImportError(
            f"tovarin has no version: {_PROJECT} cannot be read ({error.strerror}); "
            "install the package (pip install ./python, or cmake --install) instead of "
            "copying its folder",
            name="tovarin",
        ) from error
    found = re.search(r"^project\(\s*\w+\s+VERSION\s+([0-9][0-9.]*)\b", text, re.MULTILINE)
    if not found:
        raise ImportError(f"tovarin has no version: {_PROJECT} names none", name="tovarin")
    return found.group(1)


__version__ = project_version()
