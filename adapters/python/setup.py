"""Puts the libraries the package calls into it: libzanbok.so (the add-in
layer's C interface), the ZANBOK module and the platform stand-ins they load.
They come from the project's CMake build: the folder ZANBOK_LIBRARY_DIR names,
or build/dev/bin of this repository, built first when it lacks them.

Its C extension, zanbok._ext (extension.py), which makes the calls, is built
here by setuptools with the Python that builds the package.
"""
import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from extension import extension  # noqa: E402  (beside this file)

LIBRARIES = ["libzanbok.so", "ZANBOK.so", "libQPW.so", "libKERNEL.so", "libzanbok_loader.so"]


def library_dir():
    given = os.environ.get("ZANBOK_LIBRARY_DIR")
    if given:
        folder = pathlib.Path(given)
        missing = [name for name in LIBRARIES if not (folder / name).is_file()]
        if missing:
            raise SystemExit(f"ZANBOK_LIBRARY_DIR={given} lacks {', '.join(missing)}")
        return folder
    folder = ROOT / "build" / "dev" / "bin"
    if not all((folder / name).is_file() for name in LIBRARIES):
        subprocess.run(["cmake", "--preset", "dev"], cwd=ROOT, check=True)
        subprocess.run(["cmake", "--build", "--preset", "dev", "--target", "zanbok_c", "ZANBOK",
                        "zanbok_kernel"], cwd=ROOT, check=True)
    return folder


class BuildWithLibraries(build_py):
    def run(self):
        super().run()
        target = pathlib.Path(self.build_lib) / "zanbok" / "lib"
        target.mkdir(parents=True, exist_ok=True)
        source = library_dir()
        for name in LIBRARIES:
            shutil.copy2(source / name, target / name)


setup(cmdclass={"build_py": BuildWithLibraries}, ext_modules=[extension()])
