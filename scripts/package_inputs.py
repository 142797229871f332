"""The inputs of the package scripts (pack-nuget.py, pack-wheels.py): the
version and the kit's plclink.dll of each architecture, checked before
anything is packed; a 64-bit DLL never goes where a 32-bit one belongs."""
import argparse
import os
import re
import sys

import pe_file


def parse(tool, description):
    def fail(message):
        print("%s: %s" % (tool, message), file=sys.stderr)
        sys.exit(1)

    parser = argparse.ArgumentParser(prog=tool, description=description)
    parser.add_argument("--version", required=True)
    parser.add_argument("--x86", required=True, help="plclink.dll for x86 (the kit32 build)")
    parser.add_argument("--x64", required=True, help="plclink.dll for x64 (the kit64 build)")
    parser.add_argument("--out", required=True)
    parser.add_argument("--epoch", type=int, default=int(os.environ.get("SOURCE_DATE_EPOCH", "0") or 0),
                        help="the time of every entry, in seconds since 1970 (default SOURCE_DATE_EPOCH)")
    args = parser.parse_args()
    if not re.fullmatch(r"\d+\.\d+\.\d+", args.version):
        fail("the version is %r, not MAJOR.MINOR.PATCH" % args.version)
    for arch in ("x86", "x64"):
        path = getattr(args, arch)
        if os.path.basename(path).lower() != "plclink.dll":
            fail("%s is not a plclink.dll" % path)
        try:
            found = pe_file.machine_name(path)
        except (OSError, ValueError) as error:
            fail("%s: %s" % (path, error))
        if found != arch:
            fail("%s is built for %s, not for %s" % (path, found, arch))
    return args
