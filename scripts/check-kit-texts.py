#!/usr/bin/env python3
"""Checks the texts of an unpacked kit as a user reads them, away from the
repository:

  check-kit-texts.py TREE --repo REPO --version V

Every text file of the kit (any file that is not binary) is read:
- every relative link of a page ([text](target), ![alt](target)) leads to
  a file or folder inside the kit, and its #anchor to a heading there;
- no repository-only path or command: build/, make with one of the
  Makefile's targets, ctest, cmake (CMakeLists.txt, CMakePresets.json),
  scripts/, .ci;
- every file a text names is in the kit: a path whose first folder is one
  of the kit's or the repository's top-level folders (or of the folders in
  x86/ and x64/) exists in the kit, from its top or from both
  architectures' folders; and a bare file name of the repository (a source,
  a test, a script) names a file the kit holds too;
- no marker of a repository-only or optional passage is left, and no
  placeholder (@PLCLINK_NAME@) that the kit's making did not fill;
- in the pages and text files, no words of the kit's developers: what
  their tests did, what was not possible or not at hand for them, the
  variables that make the kit. What is tested how is said once, in the
  README's table, in the customer's words.
<version> stands for V, <arch> for x86 and x64, * for any name.
Every finding is reported with its file and line; the exit status is 1 if
there is any.
"""
import argparse
import fnmatch
import os
import re
import subprocess
import sys

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
FENCE = re.compile(r"^\s*(```|~~~)")
# A path as texts write it: names joined by / or \ (at least one of them).
PATH = re.compile(r"(?<![\w.<>*%$/\\:-])((?:[\w.<>*-]+[/\\])+[\w.<>*-]*)")
# A file name with an extension of the kinds the repository holds.
FILE_NAME = re.compile(r"(?<![\w.<>/\\-])([\w-]+(?:\.[\w-]+)*\.(?:c|h|cpp|hpp|cc|cmake|in|txt|md|conf|py|cs|sh|json|def|lua|toml|rc|js|png))\b")
MARKER = re.compile(r"<!--\s*(end\s+)?(repo-only|kit-part|kit-only)\b|\bkit-only\s*-->")
PLACEHOLDER = re.compile(r"@PLCLINK_[A-Z_]+@")
# Words of the developers, not of the customer (pages and text files only:
# a variable's name in a source is code).
DEVELOPER_WORDS = [
    (re.compile(r"\b(?:the|its|our|their) tests (?:make|made|makes|check|checked|show|use|used|cover|covered|need|"
                r"needed)\b|\b(?:for|by|in|from) (?:the|its|our|their) tests\b", re.I),
     "what the developers' tests do"),
    (re.compile(r"\b(?:was|were) not possible\b", re.I), "what was not possible for the developers"),
    (re.compile(r"\bat hand\b", re.I), "what was at hand for the developers"),
    (re.compile(r"\bno Windows machine\b", re.I), "what the developers lacked"),
    (re.compile(r"\bPLCLINK_(?:SIGN_\w+|DIST_DIR|RELEASE|PUBLISHER|CONTACT|SOURCE_URL|JOBS)\b|\bSOURCE_DATE_EPOCH\b"),
     "a variable that makes the kit"),
]
# The kit's top-level folders, also those of optional parts it may lack.
KIT_FOLDERS = {"x86", "x64", "include", "docs", "examples", "bindings", "packages", "wireshark", "metrics"}


def Forbidden(make_targets):
    targets = "|".join(sorted((re.escape(t) for t in make_targets), key=len, reverse=True))
    return [
        (re.compile(r"(?<![\w.-])build/"), "a build tree (build/)"),
        (re.compile(r"\bmake\s+(?:-\S+\s+)*(?:%s)(?![\w-])" % targets), "a make command"),
        (re.compile(r"`make`"), "a make command"),
        (re.compile(r"\bctest\b", re.I), "ctest"),
        (re.compile(r"cmake", re.I), "CMake"),
        (re.compile(r"(?<![\w.-])scripts/"), "the repository's scripts/"),
        (re.compile(r"(?<![\w-])\.ci\b"), "the repository's .ci"),
    ]


def Make_Targets(repo):
    targets = set()
    with open(os.path.join(repo, "Makefile"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^PRESETS\s*:=\s*(.*)$", line)
            if m:
                targets.update(m.group(1).split())
            m = re.match(r"^\.PHONY\s*:\s*(.*)$", line)
            if m:
                targets.update(t for t in m.group(1).split() if not t.startswith("$"))
            m = re.match(r"^([A-Za-z][\w-]*)\s*:(?!=)", line)
            if m:
                targets.add(m.group(1))
    return targets


def Repo_Files(repo):
    out = subprocess.run(["git", "-C", repo, "ls-files"], capture_output=True, text=True)
    if out.returncode != 0:
        names = []
        for root, dirs, files in os.walk(repo):
            dirs[:] = [d for d in dirs if d not in (".git", "build", "dist")]
            names += [os.path.relpath(os.path.join(root, f), repo) for f in files]
        return names
    return out.stdout.split()


def Is_Text(path):
    with open(path, "rb") as f:
        head = f.read(8192)
    if b"\0" in head:
        return False
    try:
        head.decode("utf-8")
    except UnicodeDecodeError as e:
        return e.start > len(head) - 4  # a character cut at the end of the sample
    return True


def Slug(heading):
    """The anchor a Markdown viewer gives a heading (GitHub's rule)."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def Anchors(path, cache={}):
    if path not in cache:
        anchors = set()
        fenced = False
        with open(path, encoding="utf-8") as f:
            for line in f:
                if FENCE.match(line):
                    fenced = not fenced
                    continue
                m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
                if m and not fenced:
                    anchors.add(Slug(m.group(1)))
        cache[path] = anchors
    return cache[path]


class Kit:
    def __init__(self, tree, repo, version):
        self.tree = tree
        self.version = version
        self.files = set()
        self.dirs = {""}
        for root, dirs, files in os.walk(tree):
            rel = os.path.relpath(root, tree).replace(os.sep, "/")
            rel = "" if rel == "." else rel
            for d in dirs:
                self.dirs.add((rel + "/" if rel else "") + d)
            for f in files:
                self.files.add((rel + "/" if rel else "") + f)
        self.names = {f.rsplit("/", 1)[-1] for f in self.files}
        repo_files = Repo_Files(repo)
        self.repo_names = {f.rsplit("/", 1)[-1] for f in repo_files}
        tops = {f.split("/", 1)[0] for f in repo_files if "/" in f}
        tops |= {d for d in self.dirs if d and "/" not in d} | KIT_FOLDERS
        tops |= {d.split("/", 1)[1] for d in self.dirs if re.match(r"^x(86|64)/[^/]+$", d)}
        self.tops = tops
        self.make_targets = Make_Targets(repo)

    def Exists(self, rel):
        """rel (no placeholders but *) is a file or folder of the kit."""
        rel = rel.rstrip("/")
        if "*" in rel:
            return any(fnmatch.fnmatchcase(f, rel) and f.count("/") == rel.count("/") for f in self.files | self.dirs)
        return rel in self.files or rel in self.dirs

    def Expand(self, rel):
        rel = rel.replace("<version>", self.version)
        return [rel.replace("<arch>", a) for a in ("x86", "x64")] if "<arch>" in rel else [rel]


def Resolve(base, target):
    """target relative to the folder base (both kit-relative); None outside."""
    parts = [p for p in base.split("/") if p] if base else []
    for p in target.split("/"):
        if p in ("", "."):
            continue
        if p == "..":
            if not parts:
                return None
            parts.pop()
        else:
            parts.append(p)
    return "/".join(parts)


def Check_File(kit, rel, forbidden):
    findings = []
    path = os.path.join(kit.tree, rel)
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    base = rel.rsplit("/", 1)[0] if "/" in rel else ""
    is_page = rel.endswith(".md")
    is_prose = is_page or rel.endswith(".txt")
    for number, line in enumerate(lines, 1):
        where = "%s:%d" % (rel, number)
        if MARKER.search(line):
            findings.append("%s: a passage marker is left: %s" % (where, line.strip()))
        if PLACEHOLDER.search(line):
            findings.append("%s: a placeholder is left: %s" % (where, PLACEHOLDER.search(line).group(0)))
        if is_prose:
            for pattern, what in DEVELOPER_WORDS:
                m = pattern.search(PLACEHOLDER.sub("", line))
                if m:
                    findings.append("%s: the developers' words, %s (\"%s\")" % (where, what, m.group(0)))
        for pattern, what in forbidden:
            m = pattern.search(line)
            if m:
                findings.append("%s: %s (\"%s\")" % (where, what, line.strip()))
        if is_page:
            for m in LINK.finditer(line):
                target = m.group(1)
                if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                    continue  # https:, mailto:, ...
                target, _, anchor = target.partition("#")
                dest = Resolve(base, target) if target else rel
                if dest is None or not kit.Exists(dest):
                    findings.append("%s: the link %s leads to nothing in the kit" % (where, m.group(1)))
                    continue
                if anchor and dest.endswith(".md") and dest in kit.files:
                    if anchor not in Anchors(os.path.join(kit.tree, dest)):
                        findings.append("%s: the link %s: %s has no heading #%s" % (where, m.group(1), dest, anchor))
        # Paths in the text, apart from the links (checked above) and from
        # what is reported as the repository's already.
        for m in PATH.finditer(LINK.sub("", line) if is_page else line):
            if re.search(r"\\[ntr0]$", m.group(1).rstrip(".,;:")):
                continue  # "driver\n" in a C string: an escape, not a folder
            token = m.group(1).replace("\\", "/").rstrip(".,;:")
            if token.startswith(("build/", "scripts/")):
                continue
            start = line[:m.start()]
            if re.search(r"[A-Za-z]:$|https?:$|//$", start) or token.startswith(("/", "~")):
                continue  # C:\..., a URL, an absolute path
            first = token.split("/", 1)[0]
            if first in ("..", "."):
                candidates = [Resolve(base, token)]
            elif first in kit.tops:
                candidates = [token]
            else:
                continue
            for c in candidates:
                if c is None:
                    findings.append("%s: %s leads outside the kit" % (where, token))
                    continue
                for e in kit.Expand(c):
                    if re.search(r"<[^>]*>", e):
                        continue  # another placeholder: not a file name
                    if not (kit.Exists(e) or (kit.Exists("x86/" + e) and kit.Exists("x64/" + e))):
                        findings.append("%s: names %s, which the kit does not hold" % (where, e))
        for m in FILE_NAME.finditer(line):
            name = m.group(1)
            if name in kit.repo_names and name not in kit.names:
                findings.append("%s: names the repository's %s, which the kit does not hold" % (where, name))
    return findings


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tree")
    ap.add_argument("--repo", required=True)
    ap.add_argument("--version", required=True)
    a = ap.parse_args()
    kit = Kit(a.tree.rstrip("/"), a.repo, a.version)
    forbidden = Forbidden(kit.make_targets)
    findings = []
    texts = 0
    for rel in sorted(kit.files):
        if Is_Text(os.path.join(kit.tree, rel)):
            texts += 1
            findings += Check_File(kit, rel, forbidden)
    if findings:
        print("check-kit-texts: %d findings in the kit's texts:" % len(findings), file=sys.stderr)
        for f in findings:
            print("  " + f, file=sys.stderr)
        sys.exit(1)
    print("check-kit-texts: %d text files: every link leads into the kit, every file named is there, "
          "no repository path or command, no developer's words, no placeholder left" % texts)


if __name__ == "__main__":
    main()
