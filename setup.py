"""The Python package nuvex, built by the project's CMake build.

    python3 -m venv --system-site-packages v && v/bin/pip install --no-build-isolation .

builds the extension with CMake (the release preset's settings, in
build/python) and installs it with its module; nothing is fetched. The
build needs the Debian packages scripts/install-deps installs.
"""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    """Configures and builds the extension's target with CMake, then copies
    the package as the build tree holds it."""

    def build_extension(self, ext):
        build = os.path.join(SOURCE, "build", "python")
        jobs = os.environ.get("NUVEX_BUILD_JOBS", "6")
        subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DNUVEX_TESTS=OFF", "-DNUVEX_PYTHON=ON", "-DPython3_EXECUTABLE=" + sys.executable],
                       check=True)
        subprocess.run(["cmake", "--build", build, "--target", "nuvex_python", "-j", jobs], check=True)
        built = os.path.join(build, "python", "nuvex")
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(built):
            if name.endswith(".py") or name.endswith(".so"):
                shutil.copy2(os.path.join(built, name), os.path.join(target, name))


setup(
    name="nuvex",
    version="1.2",
    description="Departures from Hardy-Weinberg proportions: the tables as pandas data frames",
    packages=["nuvex"],
    package_dir={"nuvex": "src/python/nuvex"},
    ext_modules=[Extension("nuvex._nuvex", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
)
