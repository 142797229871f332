#!/usr/bin/env python3
"""Holds the bindings' pages (docs/dotnet.md, docs/python.md) to what the
release kit needs of them: the kit ships each as the README of its binding
(bindings/dotnet/README.md, bindings/python/README.md) without the passages
between a line "<!-- repo-only -->" and a line "<!-- end repo-only -->".

What remains for the kit must name no build tree, no build tool of the
repository and no repository path, and hold no relative link (it would point
elsewhere from the kit's folder than from docs/). The markers stand on lines
of their own, in pairs, not nested; links in the repository-only passages
must lead to a file of the repository.

    check_pages.py [ROOT]        (ROOT: the repository, default ../)
"""
import os
import re
import sys

PAGES = ("docs/dotnet.md", "docs/python.md")
START = "<!-- repo-only -->"
END = "<!-- end repo-only -->"
# Words the kit's text must not hold: the build trees and tools of the
# repository, and its folders that the kit does not have.
FORBIDDEN = [
    (r"\bbuild/", "a build tree"),
    (r"\b(?:make|cmake|ctest)\b", "a build tool of the repository"),
    (r"\b(?:bindings|docs|scripts|src|tests|tools|sim|fuzz|bench|tap)/", "a repository path"),
    (r"CMakeLists|CMakePresets|\.cmake\b", "a repository file"),
]
LINK = re.compile(r"\]\(([^)\s]+)\)")


def split(text):
    """(kit text, [(line number, repository-only passage)], problems)."""
    kit, passages, problems = [], [], []
    inside = None
    for number, line in enumerate(text.split("\n"), 1):
        stripped = line.strip()
        if START in line or END in line:
            if stripped not in (START, END):
                problems.append("line %d: a marker not on a line of its own" % number)
            elif stripped == START:
                if inside is not None:
                    problems.append("line %d: a repo-only passage inside another (from line %d)" % (number, inside[0]))
                inside = (number, [])
            else:
                if inside is None:
                    problems.append("line %d: an end marker without a start" % number)
                else:
                    passages.append((inside[0], "\n".join(inside[1])))
                    inside = None
            continue
        (inside[1] if inside is not None else kit).append(line)
    if inside is not None:
        problems.append("line %d: a repo-only passage that does not end" % inside[0])
    return "\n".join(kit), passages, problems


def check_page(text, page_path):
    """The problems of one page, as messages; empty when it is fit for the kit."""
    kit, passages, problems = split(text)
    for number, line in enumerate(kit.split("\n"), 1):
        for pattern, what in FORBIDDEN:
            found = re.search(pattern, line, re.IGNORECASE)
            if found:
                problems.append("the kit's text names %s (%r): %s" % (what, found.group(0), line.strip()))
                break
        for target in LINK.findall(line):
            if not re.match(r"(https?://|#)", target):
                problems.append("the kit's text links to %s, which is elsewhere from the kit's folder" % target)
    folder = os.path.dirname(page_path)
    for start, passage in passages:
        for target in LINK.findall(passage):
            if re.match(r"(https?://|#)", target):
                continue
            if not os.path.exists(os.path.normpath(os.path.join(folder, target.split("#")[0]))):
                problems.append("the passage of line %d links to %s, which is not there" % (start, target))
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = []
    for page in PAGES:
        path = os.path.join(root, page)
        with open(path, encoding="utf-8") as f:
            problems += ["%s: %s" % (page, p) for p in check_page(f.read(), path)]
    for problem in problems:
        print("check_pages: " + problem)
    if problems:
        return 1
    print("check_pages: %s are fit for the kit" % " and ".join(PAGES))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
