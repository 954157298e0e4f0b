"""Prints the folder, relative to PREFIX, where the Python that runs this looks for modules
installed under PREFIX: Debian's lib/python3/dist-packages under /usr and
lib/python3.X/dist-packages under /usr/local; under a prefix it does not search,
lib/python3.X/site-packages, as a Python 3.X installed there (or a virtual environment made
there) would search.

usage: python3 python-module-dir.py PREFIX
"""

import os
import sys
import sysconfig


def module_dir(prefix: str) -> str:
    prefix = os.path.normpath(os.path.abspath(prefix))
    searched = {os.path.normpath(entry) for entry in sys.path if entry}
    default = getattr(sysconfig, "get_default_scheme", None)
    # Debian's scheme for its own packages first: under /usr, posix_local's folder lies too.
    schemes = ["deb_system", default() if default else "posix_prefix", "posix_prefix"]
    for scheme in schemes:
        if scheme not in sysconfig.get_scheme_names():
            continue
        folder = os.path.normpath(sysconfig.get_path("purelib", scheme))
        if folder in searched and os.path.commonpath([folder, prefix]) == prefix:
            return os.path.relpath(folder, prefix)
    folder = sysconfig.get_path("purelib", "posix_prefix", vars={"base": prefix})
    return os.path.relpath(folder, prefix)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.split("\n\n")[1])
    print(module_dir(sys.argv[1]))
