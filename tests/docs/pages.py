"""The README and the pages in docs/, as the documentation tests read them:
their fenced blocks, headings and links."""
import pathlib
import re

FENCE = re.compile(r"^```([\w-]*)\n(.*?)^```\n", re.M | re.S)
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def all_pages(source):
    """README.md first, then docs/*.md in name order."""
    source = pathlib.Path(source)
    return [source / "README.md", *sorted((source / "docs").glob("*.md"))]


def blocks(page, language):
    """(line, text) of each fenced block of `language` ("" for none)."""
    text = page.read_text(encoding="utf-8")
    return [(text.count("\n", 0, m.start()) + 1, m.group(2))
            for m in FENCE.finditer(text) if m.group(1) == language]


def anchor(heading):
    """The anchor a heading gets where Markdown is shown (GitHub's rule):
    lower case, punctuation dropped but for hyphens, spaces as hyphens."""
    text = heading.strip().lower().replace("`", "")
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(page):
    """The anchors of a page's headings, outside fenced blocks."""
    text = FENCE.sub("", page.read_text(encoding="utf-8"))
    return {anchor(m.group(1)) for m in re.finditer(r"^#+ (.*)$", text, re.M)}


def links(page):
    """(line, target) of each link and picture outside fenced blocks and code."""
    text = page.read_text(encoding="utf-8")
    found = []
    for m in LINK.finditer(text):
        inside = any(b.start() <= m.start() < b.end() for b in FENCE.finditer(text))
        if not inside:
            found.append((text.count("\n", 0, m.start()) + 1, m.group(1)))
    return found
