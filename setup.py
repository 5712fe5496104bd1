"""Builds quorix_kova for `pip install .` with the project's CMake build.

Only the module target (and the storage library it links) is built, in the
CMake build directory that `make build` uses, so an existing build is reused.
The built file, stripped of its debug information, is installed as the
top-level extension module quorix_kova<suffix>; the metadata, version included, is in pyproject.toml.
Set QUORIX_CMAKE_BUILD to use another CMake build directory.
"""

import os
import subprocess
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = os.path.dirname(os.path.abspath(__file__))
CMAKE_BUILD = os.path.abspath(os.environ.get("QUORIX_CMAKE_BUILD", os.path.join(SOURCE_DIR, "build")))


class CMakeModule(build_ext):
    """Builds the module with CMake instead of compiling sources itself."""

    def build_extension(self, ext):
        if not os.path.exists(os.path.join(CMAKE_BUILD, "CMakeCache.txt")):
            subprocess.check_call(["cmake", "-S", SOURCE_DIR, "-B", CMAKE_BUILD,
                                   "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
        build = ["cmake", "--build", CMAKE_BUILD, "--target", ext.name]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["--parallel", str(os.cpu_count() or 1)]
        subprocess.check_call(build)

        # CMake builds for Debian's /usr/bin/python3; the file name tells
        # whether that is the interpreter running this install.
        built = os.path.join(CMAKE_BUILD, "quorix-py", ext.name + sysconfig.get_config_var("EXT_SUFFIX"))
        if not os.path.exists(built):
            raise RuntimeError(f"{built} was not built: the module is built for Debian's "
                               "/usr/bin/python3 (3.11); run pip with that interpreter")
        target = self.get_ext_fullpath(ext.name)
        self.mkpath(os.path.dirname(target))
        self.copy_file(built, target)
        # build/ keeps its debug information for profiling; the installed
        # copy goes without it (a quarter of the size, quicker to pack).
        subprocess.check_call(["objcopy", "--strip-debug", target])


setup(
    # The extension is the whole distribution: no Python package, no wrapper.
    packages=[],
    py_modules=[],
    ext_modules=[Extension("quorix_kova", sources=[])],
    cmdclass={"build_ext": CMakeModule},
    # setuptools' own build files go beside the CMake build, not into it.
    options={"build": {"build_base": os.path.join(SOURCE_DIR, "build-pip")}},
)
