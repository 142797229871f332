"""The page check catches what the kit must not ship: each case breaks one
thing in a small page, and the check must name it."""
import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bindings"))

import check_pages  # noqa: E402

PAGE_PATH = os.path.join(ROOT, "docs", "python.md")
GOOD = """# A page
Install the wheel with pip.
<!-- repo-only -->
In the repository: [`bindings/python/`](../bindings/python/), `ctest --preset native`.
<!-- end repo-only -->
The end.
"""


def test_the_pages_are_fit_for_the_kit():
    assert check_pages.main(["check_pages.py", ROOT]) == 0


def test_a_fit_page_passes_and_loses_its_repo_only_passage():
    assert check_pages.check_page(GOOD, PAGE_PATH) == []
    kit, passages, problems = check_pages.split(GOOD)
    assert "repository" not in kit and "The end." in kit and len(passages) == 1 and problems == []


@pytest.mark.parametrize("old, new, message", [
    ("Install the wheel with pip.", "Run make dist first.", "a build tool of the repository ('make')"),
    ("Install the wheel with pip.", "See build/win64/bin/.", "a build tree ('build/')"),
    ("Install the wheel with pip.", "Run ctest.", "a build tool of the repository ('ctest')"),
    ("Install the wheel with pip.", "Edit scripts/dist.sh.", "a repository path ('scripts/')"),
    ("Install the wheel with pip.", "See [the file](../bindings/python/).", "links to ../bindings/python/"),
    ("<!-- end repo-only -->\n", "", "a repo-only passage that does not end"),
    ("<!-- repo-only -->\n", "", "an end marker without a start"),
    ("<!-- repo-only -->\n", "Text <!-- repo-only -->\n", "a marker not on a line of its own"),
    ("(../bindings/python/)", "(../bindings/no-such-folder/)", "links to ../bindings/no-such-folder/, which is not there"),
], ids=["make", "build tree", "ctest", "repository path", "relative link", "no end", "no start", "marker in text",
        "dead link"])
def test_what_the_kit_must_not_ship_is_named(old, new, message):
    assert GOOD.count(old) == 1
    problems = check_pages.check_page(GOOD.replace(old, new), PAGE_PATH)
    assert any(message in p for p in problems), problems
