"""The build backend of the plclink package (PEP 517), with nothing to
fetch: `pip install bindings/python` works offline, with or without build
isolation, and writes only into the folder pip gives it (no build/, no
*.egg-info in the source tree).

It packs the package itself into a zip with fixed timestamps and sorted
entries, so the same source gives the same bytes. scripts/pack-wheels.py
uses write_wheel() for the Windows wheels, which add plclink.dll.
"""
import base64
import gzip
import hashlib
import io
import os
import re
import tarfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "plclink"
PURE = "py3-none-any"
# The zip format's first day; the default time of every entry.
ZIP_EPOCH = 315532800


def _epoch():
    """SOURCE_DATE_EPOCH when set (not before 1980, which zip cannot hold)."""
    value = os.environ.get("SOURCE_DATE_EPOCH", "")
    return max(int(value), ZIP_EPOCH) if value.isdigit() else ZIP_EPOCH


def project(root=ROOT):
    """The [project] table of pyproject.toml: the few keys this package uses,
    in the plain form it writes them (strings, and arrays of strings)."""
    with open(os.path.join(root, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    table = re.search(r"^\[project\]\n(.*?)(?=^\[|\Z)", text, re.M | re.S)
    if table is None:
        raise ValueError("pyproject.toml has no [project] table")
    found = {}
    for key, value in re.findall(r'^([\w-]+)\s*=\s*("[^"\n]*"|\[[^\]]*\])', table.group(1), re.M):
        found[key] = re.findall(r'"([^"]*)"', value) if value.startswith("[") else value[1:-1]
    for key in ("name", "version", "description", "requires-python"):
        if not isinstance(found.get(key), str):
            raise ValueError("pyproject.toml: [project] needs %s = \"...\"" % key)
    return found


def _metadata(meta):
    lines = ["Metadata-Version: 2.1", "Name: " + meta["name"], "Version: " + meta["version"],
             "Summary: " + meta["description"], "Requires-Python: " + meta["requires-python"]]
    lines += ["Classifier: " + c for c in meta.get("classifiers", [])]
    return ("\n".join(lines) + "\n").encode("utf-8")


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _package_files(root):
    """(name in the wheel, path) of the package's own files, sorted."""
    folder = os.path.join(root, PACKAGE)
    names = sorted(n for n in os.listdir(folder) if n.endswith(".py") or n == "py.typed")
    return [("%s/%s" % (PACKAGE, n), os.path.join(folder, n)) for n in names]


def _add(archive, name, data, epoch):
    info = zipfile.ZipInfo(name, time.gmtime(epoch)[:6])
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    info.create_system = 3
    archive.writestr(info, data)


def _digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")


def write_wheel(directory, tag=PURE, extra=(), root=ROOT):
    """Writes the wheel of the package into directory and returns its file
    name. extra: (name in the wheel, path) of more files, e.g.
    ("plclink/plclink.dll", ".../plclink.dll") for a Windows wheel."""
    meta = project(root)
    name, version = meta["name"], meta["version"]
    info = "%s-%s.dist-info" % (name, version)
    files = [(arcname, _read(path)) for arcname, path in sorted(list(_package_files(root)) + list(extra))]
    files.append(("%s/METADATA" % info, _metadata(meta)))
    wheel = "Wheel-Version: 1.0\nGenerator: plclink_build\nRoot-Is-Purelib: %s\nTag: %s\n" % (
        "true" if tag == PURE else "false", tag)
    files.append(("%s/WHEEL" % info, wheel.encode("ascii")))
    record = "".join("%s,%s,%d\n" % (n, _digest(d), len(d)) for n, d in files) + "%s/RECORD,,\n" % info
    files.append(("%s/RECORD" % info, record.encode("utf-8")))
    filename = "%s-%s-%s.whl" % (name, version, tag)
    epoch = _epoch()
    with zipfile.ZipFile(os.path.join(directory, filename), "w") as archive:
        for arcname, data in files:
            _add(archive, arcname, data, epoch)
    return filename


# ---- PEP 517 hooks ---------------------------------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return write_wheel(wheel_directory)


def build_sdist(sdist_directory, config_settings=None):
    meta = project()
    base = "%s-%s" % (meta["name"], meta["version"])
    epoch = _epoch()
    sources = [("pyproject.toml", os.path.join(ROOT, "pyproject.toml")),
               ("backend/plclink_build.py", os.path.abspath(__file__))] + _package_files(ROOT)
    members = [(n, _read(p)) for n, p in sorted(sources)] + [("PKG-INFO", _metadata(meta))]
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as archive:
        for arcname, data in members:
            entry = tarfile.TarInfo("%s/%s" % (base, arcname))
            entry.size, entry.mtime, entry.mode = len(data), epoch, 0o644
            archive.addfile(entry, io.BytesIO(data))
    filename = base + ".tar.gz"
    with open(os.path.join(sdist_directory, filename), "wb") as out:
        with gzip.GzipFile(filename="", fileobj=out, mode="wb", mtime=epoch) as packed:
            packed.write(raw.getvalue())
    return filename
