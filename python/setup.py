"""The version for pyproject.toml, from the one place that holds it: CMakeLists.txt's
project(), as the source tree's tovarin/_version.py reads it. The package built here holds
_version.py.in, filled in, in place of that file."""

import runpy
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
VERSION = runpy.run_path(str(HERE / "tovarin" / "_version.py"))["__version__"]


class BuildWithVersion(build_py):
    """Builds the package with the version written into its _version.py."""

    def build_module(self, module, module_file, package):
        parts = package.split(".") if isinstance(package, str) else list(package)
        if (parts, module) != (["tovarin"], "_version"):
            return super().build_module(module, module_file, package)
        target = Path(self.get_module_outfile(self.build_lib, parts, module))
        target.parent.mkdir(parents=True, exist_ok=True)
        template = (HERE / "_version.py.in").read_text(encoding="utf-8")
        target.write_text(template.replace("@PROJECT_VERSION@", VERSION), encoding="utf-8")
        return str(target), True


setup(version=VERSION, cmdclass={"build_py": BuildWithVersion})
