#!/usr/bin/env python3
"""The longest functions of the C and C++ sources, and the one rule on them.

A function of host/ or addin/ (lambdas and local classes count as part of the
function they stand in) is at most LIMIT lines long, from the first line of its
signature to its closing brace. The sources are scanned for braces after their
comments, string and character literals and preprocessor lines are blanked.

    tools/function_length.py               check; print each function over the limit
    tools/function_length.py --most N      the N longest functions, longest first
    tools/function_length.py FILE...       check those files only
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
FOLDERS = ("host", "addin")
SOURCES = ("*.c", "*.cpp", "*.h", "*.inc")
LIMIT = 80

# A literal or comment, longest first; raw strings before plain ones.
TOKEN = re.compile(r'''R"([^(\s]*)\(.*?\)\1"|//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*\'''',
                   re.S)
PREPROCESSOR = re.compile(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.M)
CONTAINER = re.compile(r"\b(namespace|class|struct|union|enum)\b|\bextern\s*$")
LABEL = re.compile(r"^\s*(?:(?:public|private|protected)\s*:)\s*")


def blank(text):
    """The text with literals, comments and preprocessor lines as spaces (line breaks kept)."""
    keep_lines = lambda m: re.sub(r"[^\n]", " ", m.group(0))
    return PREPROCESSOR.sub(keep_lines, TOKEN.sub(keep_lines, text))


def is_function(header):
    """Whether the text before a brace at namespace or class level opens a function body."""
    header = re.sub(r"\boperator\s*[^\s(]+", "operator", header)
    if "(" not in header or CONTAINER.search(header.split("(")[0]):
        return False
    depth, outside = 0, []
    for ch in header:
        depth += ch == "("
        depth -= ch == ")"
        if depth == 0:
            outside.append(ch)
    return "=" not in "".join(outside)  # a table or a variable's initializer is no body


def functions(text):
    """(first line, last line, signature) of each function defined at namespace or class level."""
    text = blank(text)
    found, stack, start = [], [], 0  # stack: for each open brace, (kind, first line, signature)
    for i, ch in enumerate(text):
        if ch not in "{};":
            continue
        in_function = any(kind == "function" for kind, _, _ in stack)
        if ch == "{" and not in_function:
            header = LABEL.sub("", text[start:i])
            offset = start + len(text[start:i]) - len(header.lstrip())
            if is_function(header):
                stack.append(("function", text.count("\n", 0, offset) + 1, " ".join(header.split())))
            else:
                stack.append(("other", 0, ""))
        elif ch == "{":
            stack.append(("block", 0, ""))
        elif ch == "}" and stack:
            kind, first, signature = stack.pop()
            if kind == "function":
                found.append((first, text.count("\n", 0, i) + 1, signature))
        start = i + 1
    return found


def sources(names):
    if names:
        return [pathlib.Path(n).resolve() for n in names]
    return sorted(p for folder in FOLDERS for pattern in SOURCES for p in (ROOT / folder).rglob(pattern))


def main(argv):
    most = None
    if argv[:1] == ["--most"]:
        most, argv = int(argv[1]), argv[2:]
    rows = []
    for path in sources(argv):
        for first, last, signature in functions(path.read_text(errors="replace")):
            name = path.relative_to(ROOT) if ROOT in path.parents else path
            rows.append((last - first + 1, f"{name}:{first}-{last}", signature[:100]))
    rows.sort(key=lambda r: -r[0])
    if most is not None:
        for length, place, signature in rows[:most]:
            print(f"{length:5} {place}  {signature}")
        return 0
    long = [r for r in rows if r[0] > LIMIT]
    for length, place, signature in long:
        print(f"function_length: {place} is {length} lines (at most {LIMIT}): {signature}")
    return 1 if long else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
