"""Builds the extension module quarnel._native with the project's CMake build and installs it
as the package `quarnel`: `pip install . --no-build-isolation`.

The build goes into `build/` (or the folder named by QN_BUILD), the folder `make build` uses,
so a tree that is built already installs without compiling again. Only the module and the
libraries it links are built, not the tests and benchmarks. The module is installed stripped
of the debug information that the build keeps."""

import os
import shutil
import subprocess
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.join(ROOT, os.environ.get("QN_BUILD", "build"))
        subprocess.check_call(["bash", os.path.join(ROOT, "scripts", "fetch-sqlite.sh")])
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                                   "-DQN_BUILD_TESTS=OFF", "-DQN_BUILD_BENCH=OFF"])
        jobs = os.environ.get("JOBS", str(os.cpu_count() or 2))
        subprocess.check_call(["cmake", "--build", build, "--target", "quarnel_python", "-j", jobs])
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        # The build keeps debug information for developers; the installed module goes without,
        # as packages of native code ship (about 6 MB in place of 82).
        with tempfile.TemporaryDirectory() as staged:
            subprocess.check_call(["cmake", "--install", build, "--component", "python", "--strip",
                                   "--prefix", staged], stdout=subprocess.DEVNULL)
            shutil.copyfile(os.path.join(staged, "quarnel", "_native.abi3.so"), target)
        # The package holds nothing but the module.
        with open(os.path.join(os.path.dirname(target), "__init__.py"), "w"):
            pass


# The module is built against Python's stable ABI, so the wheel says so: one wheel serves every
# Python from 3.10 on.
setup(ext_modules=[Extension("quarnel._native", sources=[], py_limited_api=True)],
      cmdclass={"build_ext": CMakeBuild}, packages=[],
      options={"bdist_wheel": {"py_limited_api": "cp310"}})
