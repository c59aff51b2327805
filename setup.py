# The Python module built by the project's CMake build rather than by
# setuptools' compiler calls, so that pip installs the same module, from the
# same sources and flags, as build/python holds. pyproject.toml says how to
# run it; LUMACART_PIP_BUILD_DIR moves its build folder (default build-pip/).
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

source = Path(__file__).resolve().parent

# pip builds a wheel, for which setuptools needs the wheel package: without it
# the build fails with "invalid command 'bdist_wheel'" and no hint.
try:
    import wheel  # noqa: F401
except ImportError:
    sys.exit(f"setup.py: the Python package 'wheel' is missing for {sys.executable}: install it "
             "(Debian: apt install python3-wheel, then use /usr/bin/python3; or: python3 -m pip "
             "install wheel), or build with Debian's Python, which tools/setup equips")


def project_version():
    text = (source / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*Lumacart\s+VERSION\s+([0-9.]+)", text)
    if not found:
        sys.exit("setup.py: no version in CMakeLists.txt's project()")
    return found.group(1)


# setuptools' own folders, which default to build/ (the CMake build's usual
# folder) and the source tree.
scratch = Path(os.environ.get("LUMACART_PIP_BUILD_DIR", source / "build-pip")).resolve()
scratch.mkdir(parents=True, exist_ok=True)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if not cmake:
            sys.exit("setup.py: cmake is not installed (Debian package cmake)")
        build = scratch / "cmake"
        configure = [cmake, "-S", str(source), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DLUMACART_TESTS=OFF", "-DLUMACART_BENCHMARKS=OFF", "-DLUMACART_FRONTEND=OFF",
                     f"-DLUMACART_PYTHON={sys.executable}"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = str(min(os.cpu_count() or 1, 6))
        subprocess.run([cmake, "--build", str(build), "--target", "lumacart_python", "-j", jobs],
                       check=True)
        built = sorted((build / "python" / "lumacart").glob("_lumacart.*.so"))
        if not built:
            sys.exit(f"setup.py: CMake built no module in {build / 'python'} (are pybind11, "
                     "the Python headers and NumPy installed? tools/setup installs them)")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[-1], target)


setup(version=project_version(), ext_modules=[Extension("lumacart._lumacart", sources=[])],
      packages=["lumacart", "lumacart.sweep"], package_dir={"": "python"},
      package_data={"lumacart": ["_lumacart.pyi", "py.typed"]},
      cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": str(scratch / "setuptools")},
               "egg_info": {"egg_base": str(scratch)}})
