"""Builds the native part of the package smsweep, smsweep._native, with CMake
for pip (the metadata are in pyproject.toml): the extension's target only,
without the tests, in Release, for the Python that runs the build. The
CMake build folder is build-python/ in the checkout (ignored by git), kept
between installs, so that another install builds only what changed.
CMAKE_BUILD_PARALLEL_LEVEL sets the compile jobs (default: every CPU)."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
BUILD = ROOT / "build-python"


def project_version() -> str:
    """The version of the project() line of CMakeLists.txt."""
    found = re.search(r"project\(smsweep VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    if found is None:
        raise RuntimeError("CMakeLists.txt has no project(smsweep VERSION ...)")
    return found.group(1)


class CMakeBuild(build_ext):
    """build_ext for the one extension: CMake configures and builds it, and
    the shared object is copied where the wheel takes it from."""

    def build_extension(self, ext: Extension) -> None:
        cmake = BUILD / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(cmake), "-DCMAKE_BUILD_TYPE=Release",
                        "-DSMSWEEP_PYTHON=ON", "-DSMSWEEP_BUILD_TESTS=OFF",
                        "-DPYTHON_EXECUTABLE=" + sys.executable], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(cmake), "--target", "smsweep_native", "-j", jobs],
                       check=True)
        built = cmake / "python" / "smsweep" / ("_native" + sysconfig.get_config_var("EXT_SUFFIX"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


BUILD.mkdir(exist_ok=True)  # egg_info writes its folder there
setup(version=project_version(),
      ext_modules=[Extension("smsweep._native", sources=[])],
      cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": str(BUILD)}, "egg_info": {"egg_base": str(BUILD)}})
