#!/usr/bin/env python3
"""zanbok(1) as man shows it at 80 columns, against the command's own help:
every line of an indented block of a command's help (Limits:, Examples:) is
a line of its own on the page, and the FUNCTIONS section holds each
function's page of `zanbok list --long`, word for word.

    man_page_test.py ZANBOK MANPAGE
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import outcome  # noqa: E402


def run(*args, **env):
    return subprocess.run(args, capture_output=True, text=True, check=True,
                          env=dict(os.environ, **env)).stdout


def blocks(help_text):
    """The lines of each indented block under a heading such as "Limits:"."""
    found = []
    for m in re.finditer(r"^(Limits|Examples):\n((?:  .*\n)+)", help_text, re.M):
        found += [line.strip() for line in m.group(2).splitlines()
                  if not line.startswith("    ")]  # a wrapped line's rest goes on
    return found


def squeezed(text):
    return re.sub(r"\s+", "", text)


def main(argv):
    zanbok, manpage = argv[1], argv[2]
    page = run("man", "-l", manpage, MANWIDTH="80", LC_ALL="C.UTF-8")
    lines = {line.strip() for line in page.splitlines()}
    failures = []
    listed = run(zanbok, "--help").split("\nSubcommands:\n", 1)[1].split("\n\n", 1)[0]
    commands = re.findall(r"^  (\w+) ", listed, re.M)
    for command in commands:
        for line in blocks(run(zanbok, command, "--help")):
            if line not in lines:
                failures.append(f"{command} --help: {line!r} is not a line of its own")
    functions = page.split("\nFUNCTIONS\n", 1)
    if len(functions) != 2:
        failures.append("no FUNCTIONS section")
    else:
        section = squeezed(functions[1])
        for function_page in run(zanbok, "list", "--long").split("\n\n"):
            name = function_page.split("(", 1)[0]
            for part in re.split(r"\n(?=\S)", function_page):
                if part != "Arguments:" and squeezed(part) not in section:
                    failures.append(f"FUNCTIONS lacks {name}'s {part.splitlines()[0]!r}")
    return outcome.report(failures, commands, f"{len(commands)} commands, {len(failures)} failures")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
