#!/usr/bin/env python3
"""Checks of the README and the pages in docs/.

    docs_test.py links SOURCE_DIR
        every link and picture names a file that exists, and every #anchor a
        heading of its page
    docs_test.py transcripts SOURCE_DIR BIN_DIR WORK_DIR
        every transcript (a block whose first line is "$ command") runs as it
        shows: each command in bash on a terminal of 80 columns, in a scratch
        folder that holds the examples/ and tools/ of the source, with
        BIN_DIR first on the PATH. Its output must be the lines shown; a line
        "..." stands for any lines, "# status N" after the command or
        "(status N)" after the last line shown gives its exit status (else 0).
        Transcripts of other programs (ssconvert) are run by their own tests.
"""
import fcntl
import os
import pathlib
import re
import select
import shutil
import struct
import subprocess
import sys
import termios
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import outcome  # noqa: E402
import pages  # noqa: E402

RUN_ELSEWHERE = ("ssconvert",)


def check_links(source):
    failures = []
    for page in pages.all_pages(source):
        for line, target in pages.links(page):
            if re.match(r"[a-z]+:", target):
                continue  # a web address: not checked offline
            path, _, fragment = target.partition("#")
            linked = (page.parent / path).resolve() if path else page
            where = f"{page.relative_to(source)}:{line}: {target}"
            if not linked.exists():
                failures.append(f"{where}: no file {path}")
            elif fragment and (linked.suffix != ".md" or fragment not in pages.anchors(linked)):
                failures.append(f"{where}: no heading #{fragment} in {path or page.name}")
    return failures


def on_terminal(command, cwd, env, limit=60):
    """(status, output) of a bash line run on a pseudo-terminal of 80 columns,
    tall enough that no table the pages show goes to the pager."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 200, 80, 0, 0))
    process = subprocess.Popen(["bash", "-c", command], stdin=subprocess.DEVNULL,
                               stdout=slave, stderr=slave, cwd=cwd, env=env,
                               start_new_session=True)
    os.close(slave)
    output = b""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 1)
        if not ready:
            continue
        try:
            data = os.read(master, 65536)
        except OSError:  # EIO: every writer has closed the terminal
            break
        if not data:
            break
        output += data
    else:
        process.kill()
    os.close(master)
    status = process.wait()
    return status, output.decode("utf-8", "replace").replace("\r\n", "\n")


def matches(got, shown):
    """Whether the lines `got` are the lines `shown`, "..." standing for any."""
    if not shown:
        return not got
    if shown[0].strip() == "...":
        return any(matches(got[i:], shown[1:]) for i in range(len(got) + 1))
    return bool(got) and got[0].rstrip() == shown[0].rstrip() and matches(got[1:], shown[1:])


def transcripts(source):
    """(where, command, status, shown lines) of every command of every transcript."""
    steps = []
    for page in pages.all_pages(source):
        for line, block in pages.blocks(page, ""):
            if not block.startswith("$ ") or block[2:].startswith(RUN_ELSEWHERE):
                continue
            for n, text in enumerate(block.split("\n$ ")):
                command, *shown = text.removeprefix("$ ").split("\n")
                while shown and not shown[-1].strip():
                    shown.pop()
                status = 0
                command, comment = split_comment(command)
                if m := re.match(r"# status (\d+)", comment):
                    status = int(m.group(1))
                if shown and (m := re.search(r"\s+\(status (\d+)\)$", shown[-1])):
                    status = int(m.group(1))
                    shown[-1] = shown[-1][:m.start()]
                steps.append((f"{page.relative_to(source)}:{line}", command.strip(), status, shown))
    return steps


def split_comment(command):
    m = re.search(r"\s{2,}# ", command)
    return (command[:m.start()], command[m.end() - 2:]) if m else (command, "")


def check_transcripts(source, bin_dir, work):
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    for name in ("examples", "tools"):
        (work / name).symlink_to(source / name)
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", LC_ALL="C.UTF-8",
               TERM="dumb", PAGER="cat")  # the pages show what is printed; the pager has tests of its own
    env.pop("COLUMNS", None)
    failures = []
    steps = transcripts(source)
    for where, command, status, shown in steps:
        got_status, output = on_terminal(command, work, env)
        got = output.split("\n")
        while got and not got[-1].strip():
            got.pop()
        if got_status != status or not matches(got, shown):
            failures.append(f"{where}: $ {command}\n  status {got_status} (shown {status})\n"
                            + "\n".join("  | " + g for g in got))
    return len(steps), failures


def main(argv):
    source = pathlib.Path(argv[2]).resolve()
    if argv[1] == "links":
        failures = check_links(source)
        count = sum(len(pages.links(p)) for p in pages.all_pages(source))
    else:
        count, failures = check_transcripts(source, pathlib.Path(argv[3]).resolve(),
                                            pathlib.Path(argv[4]))
    return outcome.report(failures, count, f"{count} checked, {len(failures)} failed")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
