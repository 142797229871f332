"""The build backend of the plclink package (PEP 517), with nothing to
fetch: `pip install` of the source works offline, with or without build
isolation, and writes only into the folder pip gives it, nothing (no build
folder, no egg-info) into the source tree.

It lives in the package's folder, which pyproject.toml names as the
backend's path, so that every copy of the source (also the release kit's)
holds it; it imports nothing of the package and is left out of the wheels.
It packs the package into a zip with fixed timestamps and sorted entries,
so the same source gives the same bytes. The release's Windows wheels,
which add plclink.dll, come from write_wheel() too.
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
from typing import Dict, List, Mapping, Optional, Sequence, Tuple, Union

PACKAGE_FOLDER = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(PACKAGE_FOLDER)
PACKAGE = "plclink"
PURE = "py3-none-any"
# The zip format's first day; the default time of every entry.
ZIP_EPOCH = 315532800

Metadata = Dict[str, Union[str, List[str]]]


def _epoch() -> int:
    """SOURCE_DATE_EPOCH when set (not before 1980, which zip cannot hold)."""
    value = os.environ.get("SOURCE_DATE_EPOCH", "")
    return max(int(value), ZIP_EPOCH) if value.isdigit() else ZIP_EPOCH


def project(root: str = ROOT) -> Metadata:
    """The [project] table of pyproject.toml: the few keys this package uses,
    in the plain form it writes them (strings, and arrays of strings)."""
    with open(os.path.join(root, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    table = re.search(r"^\[project\]\n(.*?)(?=^\[|\Z)", text, re.M | re.S)
    if table is None:
        raise ValueError("pyproject.toml has no [project] table")
    found: Metadata = {}
    for key, value in re.findall(r'^([\w-]+)\s*=\s*("[^"\n]*"|\[[^\]]*\])', table.group(1), re.M):
        found[key] = re.findall(r'"([^"]*)"', value) if value.startswith("[") else value[1:-1]
    for key in ("name", "version", "description", "requires-python"):
        if not isinstance(found.get(key), str):
            raise ValueError("pyproject.toml: [project] needs %s = \"...\"" % key)
    return found


def _text(meta: Metadata, key: str) -> str:
    value = meta[key]
    assert isinstance(value, str)
    return value


def _metadata(meta: Metadata) -> bytes:
    lines = ["Metadata-Version: 2.1", "Name: " + _text(meta, "name"), "Version: " + _text(meta, "version"),
             "Summary: " + _text(meta, "description"), "Requires-Python: " + _text(meta, "requires-python")]
    if isinstance(meta.get("license"), str):
        lines.append("License: " + _text(meta, "license"))
    lines += ["Classifier: " + c for c in meta.get("classifiers", [])]
    return ("\n".join(lines) + "\n").encode("utf-8")


def _read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def _package_files(root: str) -> List[Tuple[str, str]]:
    """(name in the wheel, path) of the package's own files, sorted; not this backend."""
    folder = os.path.join(root, PACKAGE)
    names = sorted(n for n in os.listdir(folder)
                   if (n.endswith(".py") or n == "py.typed") and n != os.path.basename(__file__))
    return [("%s/%s" % (PACKAGE, n), os.path.join(folder, n)) for n in names]


def _add(archive: zipfile.ZipFile, name: str, data: bytes, epoch: int) -> None:
    info = zipfile.ZipInfo(name, time.gmtime(epoch)[:6])
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    info.create_system = 3
    archive.writestr(info, data)


def digest(data: bytes) -> str:
    """A file's digest as a wheel's RECORD writes it."""
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")


def write_wheel(directory: str, tag: str = PURE, extra: Sequence[Tuple[str, str]] = (), root: str = ROOT,
                licences: Sequence[str] = ()) -> str:
    """Writes the wheel of the package into directory and returns its file
    name. extra: (name in the wheel, path) of more files, e.g.
    ("plclink/plclink.dll", ".../plclink.dll") for a Windows wheel;
    licences: paths of licence and notice files, which go to the
    dist-info's licenses/ folder."""
    meta = project(root)
    name, version = _text(meta, "name"), _text(meta, "version")
    info = "%s-%s.dist-info" % (name, version)
    files = [(arcname, _read(path)) for arcname, path in sorted(list(_package_files(root)) + list(extra))]
    files += [("%s/licenses/%s" % (info, os.path.basename(path)), _read(path)) for path in sorted(licences)]
    files.append(("%s/METADATA" % info, _metadata(meta)))
    wheel = "Wheel-Version: 1.0\nGenerator: plclink\nRoot-Is-Purelib: %s\nTag: %s\n" % (
        "true" if tag == PURE else "false", tag)
    files.append(("%s/WHEEL" % info, wheel.encode("ascii")))
    record = "".join("%s,%s,%d\n" % (n, digest(d), len(d)) for n, d in files) + "%s/RECORD,,\n" % info
    files.append(("%s/RECORD" % info, record.encode("utf-8")))
    filename = "%s-%s-%s.whl" % (name, version, tag)
    epoch = _epoch()
    with zipfile.ZipFile(os.path.join(directory, filename), "w") as archive:
        for arcname, data in files:
            _add(archive, arcname, data, epoch)
    return filename


# ---- the PEP 517 hooks ---------------------------------------------------------------

Settings = Optional[Mapping[str, object]]


def get_requires_for_build_wheel(config_settings: Settings = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Settings = None) -> List[str]:
    return []


def build_wheel(wheel_directory: str, config_settings: Settings = None,
                metadata_directory: Optional[str] = None) -> str:
    return write_wheel(wheel_directory)


def build_sdist(sdist_directory: str, config_settings: Settings = None) -> str:
    meta = project()
    base = "%s-%s" % (_text(meta, "name"), _text(meta, "version"))
    epoch = _epoch()
    sources = [("pyproject.toml", os.path.join(ROOT, "pyproject.toml")),
               ("%s/%s" % (PACKAGE, os.path.basename(__file__)), os.path.abspath(__file__))] + _package_files(ROOT)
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
