"""The package as pip builds and installs it: offline, leaving the source
tree as it was, the same bytes from the same source, and wheels for Windows
that pip takes only for their platform."""
import os
import shutil
import subprocess
import sys
import zipfile

import pytest

from conftest import PACKAGE_ROOT

from plclink import _backend as backend  # noqa: E402

VERSION = backend.project()["version"]


def files_of(root):
    found = set()
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        found |= {os.path.relpath(os.path.join(folder, n), root) for n in names}
    return found


def pip(*arguments, cwd=None):
    # --no-index: nothing can be fetched, so what needs fetching fails.
    return subprocess.run([sys.executable, "-m", "pip", "--disable-pip-version-check", "--no-cache-dir",
                           "install", "--no-index", *arguments], capture_output=True, text=True, timeout=120,
                          cwd=cwd, env={k: v for k, v in os.environ.items() if not k.startswith("PIP_")})


@pytest.mark.parametrize("isolation", [[], ["--no-build-isolation"]], ids=["isolated", "not isolated"])
def test_pip_installs_the_source_offline_and_leaves_it_as_it_was(tmp_path, isolation):
    source = tmp_path / "python"
    shutil.copytree(PACKAGE_ROOT, source, ignore=shutil.ignore_patterns("__pycache__", "tests"))
    before = files_of(source)
    out = pip(*isolation, "--target", str(tmp_path / "site"), str(source))
    assert out.returncode == 0, out.stdout + out.stderr
    assert files_of(source) == before, "the source tree is unchanged (no build/, no *.egg-info)"
    installed = files_of(tmp_path / "site")
    assert {"plclink/__init__.py", "plclink/aio.py", "plclink/py.typed",
            "plclink-%s.dist-info/RECORD" % VERSION} <= installed, installed
    assert not any(name.endswith("_backend.py") or "tests" in name for name in installed), installed


def test_the_same_source_gives_the_same_wheel_and_sdist(tmp_path, monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    made = []
    for run, mask in (("a", 0o022), ("b", 0o077)):
        (tmp_path / run).mkdir()
        old = os.umask(mask)
        try:
            made.append((backend.build_wheel(str(tmp_path / run)), backend.build_sdist(str(tmp_path / run))))
        finally:
            os.umask(old)
    assert made[0] == made[1] == ("plclink-%s-py3-none-any.whl" % VERSION, "plclink-%s.tar.gz" % VERSION)
    for name in made[0]:
        assert (tmp_path / "a" / name).read_bytes() == (tmp_path / "b" / name).read_bytes(), name
    with zipfile.ZipFile(tmp_path / "a" / made[0][0]) as wheel:
        names = wheel.namelist()
        assert names == sorted(names[:-3]) + ["plclink-%s.dist-info/%s" % (VERSION, n)
                                              for n in ("METADATA", "WHEEL", "RECORD")]
        assert {i.date_time for i in wheel.infolist()} == {(2023, 11, 14, 22, 13, 20)}


def test_a_windows_wheel_is_taken_only_for_its_platform(tmp_path):
    dll = tmp_path / "plclink.dll"
    dll.write_bytes(b"MZ a stand-in for the DLL")
    wheels = tmp_path / "wheels"
    wheels.mkdir()
    name = backend.write_wheel(str(wheels), "py3-none-win_amd64", [("plclink/plclink.dll", str(dll))])
    assert name == "plclink-%s-py3-none-win_amd64.whl" % VERSION
    with zipfile.ZipFile(wheels / name) as wheel:
        record = wheel.read("plclink-%s.dist-info/RECORD" % VERSION).decode()
        assert "plclink/plclink.dll,%s,%d" % (backend.digest(dll.read_bytes()), dll.stat().st_size) in record
        assert "Root-Is-Purelib: false\nTag: py3-none-win_amd64\n" in wheel.read("plclink-%s.dist-info/WHEEL" % VERSION).decode()
    refused = pip("--find-links", str(wheels), "--target", str(tmp_path / "linux"), "plclink")
    assert refused.returncode != 0 and "No matching distribution found for plclink" in refused.stderr, refused.stderr
    taken = pip("--platform", "win_amd64", "--only-binary=:all:", "--find-links", str(wheels),
                "--target", str(tmp_path / "windows"), "plclink")
    assert taken.returncode == 0, taken.stderr
    assert (tmp_path / "windows" / "plclink" / "plclink.dll").read_bytes() == dll.read_bytes()
