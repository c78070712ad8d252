#!/usr/bin/env python3
"""The README's C example of the C interface, compiled against libzanbok.so
and run: each line it prints must be what the comment of its printf says
(a comment that ends in "..." gives the line's start).

    readme_c_example.py README INCLUDE_DIR LIBRARY_DIR WORK_DIR [CC_FLAG...]
"""
import pathlib
import re
import subprocess
import sys


def main(argv):
    readme, include, libraries, work = (pathlib.Path(a) for a in argv[1:5])
    section = readme.read_text(encoding="utf-8").split("\n## The C interface\n", 1)[1]
    source = re.search(r"```c\n(.*?)```", section, re.S).group(1)
    expected = re.findall(r"/\* (.*?) \*/", source.split("int main", 1)[1])
    work.mkdir(parents=True, exist_ok=True)
    (work / "example.c").write_text(source, encoding="utf-8")
    subprocess.run(["cc", "-std=c99", "-Wall", "-Werror", "-o", str(work / "example"),
                    str(work / "example.c"), f"-I{include}", f"-L{libraries}", "-lzanbok",
                    f"-Wl,-rpath,{libraries}", *argv[5:]], check=True)
    run = subprocess.run([str(work / "example")], capture_output=True, text=True, check=True)
    lines = run.stdout.splitlines()
    failures = 0
    if len(lines) != len(expected):
        print(f"FAIL: {len(lines)} lines printed, {len(expected)} shown: {lines}")
        failures += 1
    for line, want in zip(lines, expected):
        ok = line.startswith(want[:-3]) if want.endswith("...") else line == want
        if not ok:
            print(f"FAIL: printed {line!r}, the README shows {want!r}")
            failures += 1
    print(f"{len(expected) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
