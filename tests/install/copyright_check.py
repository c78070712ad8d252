#!/usr/bin/env python3
"""A Debian copyright file in the machine-readable format, against the
licence it was made from: a header paragraph naming the format, a Files
paragraph for every file with its copyright and licence, and for each licence
named a paragraph with its text, which must be LICENSE's text.

    copyright_check.py COPYRIGHT LICENSE
"""
import re
import sys

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def paragraphs(text):
    """deb822 paragraphs as {field: value}, a continued value's lines joined
    by newlines and " ." read as an empty line."""
    found = []
    for block in re.split(r"\n\s*\n", text.strip("\n")):
        fields, name = {}, None
        for line in block.split("\n"):
            if line[:1] in (" ", "\t") and name:
                fields[name] += "\n" + ("" if line.strip() == "." else line[1:])
            else:
                name, _, value = line.partition(":")
                if not _ or not re.fullmatch(r"[!-9;-~]+", name):
                    raise ValueError(f"not a field: {line!r}")
                fields[name] = value.strip()
        found.append(fields)
    return found


def main(argv):
    copyright_text = open(argv[1], encoding="utf-8").read()
    licence = open(argv[2], encoding="utf-8").read()
    header, *rest = paragraphs(copyright_text)
    problems = []
    if header.get("Format") != FORMAT:
        problems.append(f"the first paragraph's Format is {header.get('Format')!r}")
    files = [p for p in rest if "Files" in p]
    texts = {p["License"].split("\n", 1)[0]: p["License"].split("\n", 1)[1:]
             for p in rest if "Files" not in p and "License" in p}
    if not any(p["Files"] == "*" for p in files):
        problems.append("no Files: * paragraph")
    holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M).group(1)
    body = licence.split(holder, 1)[1].strip()
    for p in files:
        if p.get("Copyright") != holder:
            problems.append(f"Files {p['Files']}: Copyright {p.get('Copyright')!r}, not {holder!r}")
        name = p.get("License", "")
        if name not in texts:
            problems.append(f"Files {p['Files']}: no paragraph with the text of {name!r}")
        elif [t.strip() for t in texts[name]] != [body]:
            problems.append(f"the text of {name} is not LICENSE's")
    for p in problems:
        print("FAIL:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
