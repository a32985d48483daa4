"""Builds the extension module with the project's CMake and packages it with
the shared library it links, which it finds beside itself ($ORIGIN)."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent.parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(toposweep VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """Configures the repository, builds the module's target and copies the
    module and the library into the package."""

    def build_extension(self, ext):
        cmake = os.environ.get("CMAKE", "cmake")
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        # The module's run path is its own folder, where the library goes too.
        configure = [cmake, "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DTOPOSWEEP_TESTS=OFF", "-DTOPOSWEEP_PYTHON=ON",
                     f"-DPython_EXECUTABLE={sys.executable}",
                     "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON",
                     "-DTOPOSWEEP_PYTHON_INSTALL_DIR:STRING=package",
                     "-DCMAKE_INSTALL_LIBDIR:STRING=package/toposweep"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(4, os.cpu_count() or 1)))
        # A build folder left by an install from another place (the tree moved or
        # copied since) belongs to that tree: CMake refuses it, so start afresh.
        cache = build / "CMakeCache.txt"
        if cache.exists() and f"CMAKE_HOME_DIRECTORY:INTERNAL={ROOT}\n" not in cache.read_text():
            shutil.rmtree(build)
        subprocess.run(configure, check=True)
        subprocess.run([cmake, "--build", str(build), "--target", "toposweep_python",
                        "-j", jobs], check=True)
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        modules = list((build / "python" / "toposweep").glob("_core*.so"))
        if len(modules) != 1:
            raise RuntimeError(f"expected one built module, found {modules}")
        shutil.copyfile(modules[0], target)
        # The library under its soname, the name the module asks for.
        shutil.copyfile(build / "src" / "libtoposweep.so.0", target.parent / "libtoposweep.so.0")


setup(version=project_version(),
      ext_modules=[Extension("toposweep._core", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
