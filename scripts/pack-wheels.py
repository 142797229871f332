#!/usr/bin/env python3
"""Packs the Python wheels for Windows: plclink-<version>-py3-none-win32.whl
with the x86 plclink.dll inside the package, -win_amd64.whl with the x64
one, each with LICENSE and THIRD-PARTY-NOTICES.txt in its dist-info's
licenses/; never the simulator. Built by the package's own backend
(bindings/python/plclink/_backend.py), so the same inputs give the same bytes.

    pack-wheels.py --version V --x86 DLL --x64 DLL --out DIR [--epoch SECONDS]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
import package_inputs  # noqa: E402
from plclink import _backend as backend  # noqa: E402

TAGS = {"x86": "py3-none-win32", "x64": "py3-none-win_amd64"}
# plclink.dll carries parts of the MinGW-w64 and GCC runtimes: their notices
# travel with it, beside the licence.
LICENCES = [os.path.join(ROOT, "LICENSE"), os.path.join(ROOT, "THIRD-PARTY-NOTICES.txt")]


def fail(message):
    print("pack-wheels: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    args = package_inputs.parse("pack-wheels", __doc__.split("\n\n")[0])
    said = backend.project()["version"]
    if said != args.version:
        fail("bindings/python/pyproject.toml has the version %s, the kit %s" % (said, args.version))
    os.environ["SOURCE_DATE_EPOCH"] = str(args.epoch)
    os.makedirs(args.out, exist_ok=True)
    for arch, tag in sorted(TAGS.items()):
        name = backend.write_wheel(args.out, tag, [("plclink/plclink.dll", getattr(args, arch))], licences=LICENCES)
        print("pack-wheels: %s" % os.path.join(args.out, name))


if __name__ == "__main__":
    main()
