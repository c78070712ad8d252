#!/usr/bin/env python3
"""Every C program of the README and of the pages in docs/, compiled against
libzanbok.so and run: each line it prints must be what the comment of its
printf says (a comment that ends in "..." gives the line's start).

    c_examples.py SOURCE_DIR INCLUDE_DIR LIBRARY_DIR WORK_DIR [CC_FLAG...]
"""
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import outcome  # noqa: E402
import pages  # noqa: E402


def check(name, source, include, libraries, work, flags):
    """The failures of one program."""
    expected = re.findall(r"/\* (.*?) \*/", source.split("int main", 1)[1])
    work.mkdir(parents=True, exist_ok=True)
    (work / "example.c").write_text(source, encoding="utf-8")
    subprocess.run(["cc", "-std=c99", "-Wall", "-Werror", "-o", str(work / "example"),
                    str(work / "example.c"), f"-I{include}", f"-L{libraries}", "-lzanbok",
                    f"-Wl,-rpath,{libraries}", *flags], check=True)
    run = subprocess.run([str(work / "example")], capture_output=True, text=True, check=True)
    lines = run.stdout.splitlines()
    failures = []
    if len(lines) != len(expected):
        failures.append(f"{name}: {len(lines)} lines printed, {len(expected)} shown: {lines}")
    for line, want in zip(lines, expected):
        ok = line.startswith(want[:-3]) if want.endswith("...") else line == want
        if not ok:
            failures.append(f"{name}: printed {line!r}, the page shows {want!r}")
    return failures


def main(argv):
    source_dir, include, libraries, work = (pathlib.Path(a) for a in argv[1:5])
    programs = [(f"{page.name}:{line}", block)
                for page in pages.all_pages(source_dir)
                for line, block in pages.blocks(page, "c")]
    failures = []
    for n, (name, block) in enumerate(programs):
        failures += check(name, block, include, libraries, work / str(n), argv[5:])
    return outcome.report(failures, programs, f"{len(programs)} programs, {len(failures)} failures")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
