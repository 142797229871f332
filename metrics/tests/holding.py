#!/usr/bin/env python3
"""A reader holds the tap's metrics file open, sharing reading and writing but
not deletion, as windows_exporter does, while the host runs through the tap
under Wine: no read is ever torn, the host is never slowed, the writer's
renames fail while it holds and the next turn after it lets go catches up.

holding.py BIN   (a Windows tree's bin/, its wineprefix beside it)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(os.path.dirname(os.path.dirname(HERE)), "scripts", "wine-run.sh")


# Each hold outlasts the writer's period by far: a writer that waited for the
# reader on the host's thread would stall an exchange for two seconds at least.
HOLD_MS = 3000
SLOW_MS = 1500  # an exchange this long is a host slowed (a loaded machine stays well below)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    prefix = os.path.join(os.path.dirname(bin_dir), "wineprefix")
    root = tempfile.mkdtemp(prefix="plclink-holding-")
    folder = os.path.join(root, "textfile")
    os.makedirs(folder)
    for name, to in (("plclink.dll", "plclink.dll"), ("tap/X_UTW2.dll", "X_UTW2.dll"),
                     ("X_UTW2.dll", "X_UTW2.real.dll"), ("metrics/plant_host.exe", "plant_host.exe"),
                     ("metrics/holding_reader.exe", "holding_reader.exe")):
        shutil.copy(os.path.join(bin_dir, name), os.path.join(root, to))
    with open(os.path.join(root, "plcsim.conf"), "w") as f:
        f.write("delay 2\n")
    env = dict(os.environ, PLCSIM_CONFIG=windows_path(os.path.join(root, "plcsim.conf")),
               PLCTAP_METRICS=windows_path(folder), PLCTAP_METRICS_PERIOD="1",
               PLCTAP_TRACE=windows_path(os.path.join(root, "trace.txt")), WINEDEBUG="-all")
    tally = os.path.join(root, "tally.txt")
    failures = []
    host = subprocess.Popen(["bash", WINE_RUN, prefix, os.path.join(root, "plant_host.exe"), "--tool",
                             "HSL,0,254,0,0,0", "--exchanges", "2000", "--pace", "2", "--wait", "200",
                             "--tally", windows_path(tally)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
    try:
        end = time.monotonic() + 60
        files = []
        while not files and time.monotonic() < end and host.poll() is None:
            files = [n for n in os.listdir(folder) if n.endswith(".prom")]
            time.sleep(0.1)
        if not files:
            raise SystemExit(f"holding: no metrics file from the host: {host.communicate()[0]}")
        reader = subprocess.run(["bash", WINE_RUN, prefix, os.path.join(root, "holding_reader.exe"),
                                 windows_path(os.path.join(folder, files[0])), "5", str(HOLD_MS)],
                                capture_output=True, text=True, env=env, timeout=60)
        said = host.communicate(timeout=120)[0]
    finally:
        if host.poll() is None:
            host.kill()
    m = re.search(r"reads (\d+) torn (\d+) caught_up_ms (-?\d+)", reader.stdout)
    if m is None:
        raise SystemExit(f"holding: the reader said {reader.stdout!r} {reader.stderr!r}")
    reads, torn, caught_up = (int(g) for g in m.groups())
    longest = re.search(r"longest exchange ([\d.]+) ms", said)
    text = open(os.path.join(folder, files[0])).read()
    failed = int(re.search(r"\nplclink_metrics_writes_failed_total\{[^}]*\} (\d+)\n", text).group(1))
    got = {}
    for line in open(tally):
        entry, result, n = line.split()
        got[(entry, result)] = int(n)
    counted = {(e, r): int(n) for e, r, n in re.findall(
        r'\nplclink_calls_total\{[^}]*,entry="([^"]+)",result="([^"]+)"\} (\d+)', text) if n != "0"}

    if host.returncode != 0:
        failures.append(f"the host ended with {host.returncode}: {said}")
    if reads < 2 or torn != 0:
        failures.append(f"{reads} reads, {torn} torn")
    if not 0 <= caught_up <= 1500:
        failures.append(f"after the reader let go the file was written again after {caught_up} ms (-1: never)")
    if failed == 0:
        failures.append("no rename failed while the reader held the file: the reader did not hold it as the exporter does")
    # Every exchange takes a few ms; a writer that waited for the reader would take most of a hold.
    if longest is None or float(longest.group(1)) > SLOW_MS:
        failures.append(f"the host was slowed: {said.strip()}")
    # The tap's own health rides along: it traced, and says how much.
    tracing = re.search(r"\nplclink_tap_tracing\{[^}]*\} (\d+)\n", text)
    traced = re.search(r"\nplclink_tap_trace_bytes_total\{[^}]*\} (\d+)\n", text)
    size = os.path.getsize(os.path.join(root, "trace.txt")) if os.path.exists(os.path.join(root, "trace.txt")) else 0
    if tracing is None or tracing.group(1) != "1" or traced is None or not 0 < int(traced.group(1)) <= size:
        failures.append(f"the tap's health: tracing {tracing and tracing.group(1)}, "
                        f"{traced and traced.group(1)} bytes traced, the trace has {size}")
    if got != counted:
        failures.append(f"the host got {sorted(got.items())}, the last file says {sorted(counted.items())}")
    print(f"holding: {reads} reads, none torn; {failed} turns found the file held; caught up {caught_up} ms after "
          f"the reader let go; {longest.group(0) if longest else '?'}")
    if failures:
        print("holding: FAILED\n  " + "\n  ".join(failures) + f"\n  kept {root}", file=sys.stderr)
        return 1
    shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
