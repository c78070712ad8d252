"""The package's C extension, zanbok._ext (ext/_ext.c on zanbok/addin.h),
built by setuptools: for setup.py, and by itself for the CMake build, which
puts it beside libzanbok.so for the Gnumeric plugin to take:

    python3 extension.py OUTPUT_DIR

It is built for the Python that runs this (its headers come with Debian's
python3-dev) and prints the path of the file it wrote.
"""
import os
import pathlib
import shutil
import sys
import sysconfig
import tempfile

from setuptools import Distribution, Extension

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
SOURCE = "ext/_ext.c"  # relative to this folder, as setuptools wants its sources


def extension():
    headers = pathlib.Path(sysconfig.get_paths()["include"])
    if not (headers / "Python.h").is_file():
        raise SystemExit(f"{headers}/Python.h is missing: the package's C extension is built "
                         "with the headers of Python (Debian's python3-dev: make setup, or "
                         "apt-get install python3-dev)")
    return Extension("zanbok._ext", sources=[SOURCE],
                     include_dirs=[str(ROOT / "addin" / "include")],
                     depends=[str(ROOT / "addin" / "include" / "zanbok" / "addin.h")],
                     extra_compile_args=["-O2", "-Wall", "-Wextra", "-Wno-unused-parameter",
                                         "-Wno-missing-field-initializers"])


def build(output_dir):
    """Builds the extension into output_dir; gives the file's path."""
    output_dir = pathlib.Path(output_dir)
    output_dir.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as temp:
        cwd = os.getcwd()
        os.chdir(HERE)
        try:
            dist = Distribution({"name": "zanbok", "ext_modules": [extension()]})
            command = dist.get_command_obj("build_ext")
            command.build_lib = os.path.join(temp, "lib")
            command.build_temp = os.path.join(temp, "temp")
            dist.run_command("build_ext")
            built = pathlib.Path(command.get_ext_fullpath("zanbok._ext"))
        finally:
            os.chdir(cwd)
        target = output_dir / built.name
        shutil.copy2(built, target)
    return target


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print(build(sys.argv[1]))
