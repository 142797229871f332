#!/usr/bin/env python3
"""The extcap on Windows (under Wine) follows the tap's trace while two hosts
write it at once (a file each), through the tap's own rotation.

  windows_live.py --wine-run W --prefix P --bin BIN --host HOST --lua L --dir D

At a "machine" folder: the tap tests' host (HOST, tap_host.exe) and
plclink.dll, the tap as X_UTW2.dll and the simulator as X_UTW2.real.dll, the
trace limit small enough for one rotation per process. plctrace's capture
(--fifo into a plain file) runs while two hosts exchange through the tap at
the same time: the tap gives each a file of the set (plctap-trace.txt,
plctap-trace.2.txt) and rotates each (renames it to NAME.1 while plctrace
holds it open, which needs plctrace's shared open) and must say nothing of a
failure. The capture, read by the native tshark with plclink.lua, must hold
for each file of the set every line of its NAME.1 and then of NAME, in order,
named by its writer.

Nothing here hangs on how fast a loaded machine starts a process: the hosts
open the link and then wait at a gate, which opens only once both hold their
file and the capture has read from both; each step waits for what it needs
(with a generous limit), not for a fixed time.
"""
import argparse
import gzip
import os
import re
import shutil
import signal
import subprocess
import sys
import time


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def generation(path):
    """A closed generation of the tap: NAME.1, or NAME.1.gz once the tap compressed it; None when neither."""
    for name in (path + ".1", path + ".1.gz"):
        if os.path.exists(name):
            return name
    return None


def lines_of(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8", errors="replace") as f:
        text = f.read().replace("\r", "")
    out = []
    for number, line in enumerate(text.split("\n"), 1):
        if line.strip():
            m = re.match(r"^\S+ \S+ \[\s*[\d.]+ ms\] thread=\d+ (Drv_\w+) ", line)
            # A poll run's progress mark (a host waiting a second or more) is
            # no call of its own: the capture shows it as a note.
            call = m is not None and not line.endswith(" so far")
            out.append((number, m.group(1) if call else None, line))
    return out


def read_capture(opts, capture_file):
    """The capture's packets as tshark reads them: writer, kind, line, op."""
    p = subprocess.run(["tshark", "-n", "-X", "lua_script:" + opts.lua, "-r", capture_file, "-T", "fields",
                        "-E", "separator=\t", "-e", "plclink.writer", "-e", "plclink.kind", "-e",
                        "plclink.line", "-e", "plclink.op"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace",
                       env=dict(os.environ, HOME=opts.dir))
    if "Lua Error" in p.stdout + p.stderr:
        fail("a Lua error: " + (p.stdout + p.stderr)[-500:])
    return [l.split("\t") for l in p.stdout.splitlines()]


def wait_for(what, ready, limit_s=60, every_s=0.1):
    """Polls ready() until it holds; a failure naming `what` after limit_s."""
    deadline = time.time() + limit_s
    while not ready():
        if time.time() > deadline:
            fail("waited %d s for %s" % (limit_s, what))
        time.sleep(every_s)


def main():
    ap = argparse.ArgumentParser()
    for name in ("wine-run", "prefix", "bin", "host", "lua", "dir"):
        ap.add_argument("--" + name, required=True)
    opts = ap.parse_args()
    shutil.rmtree(opts.dir, ignore_errors=True)
    machine = os.path.join(opts.dir, "machine")
    os.makedirs(machine)
    for name, as_name in ((opts.host, "tap_host.exe"), ("plclink.dll", None), ("tap/X_UTW2.dll", "X_UTW2.dll"),
                          ("X_UTW2.dll", "X_UTW2.real.dll"), ("plctrace.exe", None)):
        shutil.copy(os.path.join(opts.bin, name), os.path.join(machine, as_name or os.path.basename(name)))
    config = os.path.join(machine, "plcsim.conf")
    with open(config, "w") as f:
        f.write("delay 25\n36 06 => 66 06 00 2A\ndrop every 9\n")
    trace = os.path.join(machine, "plctap-trace.txt")
    writers = {1: trace, 2: os.path.join(machine, "plctap-trace.2.txt")}
    capture_file = os.path.join(opts.dir, "live.pcapng")
    # About 110 bytes a line, some 6 lines an exchange: 40 exchanges pass 16 KB once.
    env = dict(os.environ, PLCSIM_CONFIG=config, PLCTAP_TRACE=trace, PLCTAP_LIMIT="0.016")
    capture = subprocess.Popen(
        [opts.wine_run, opts.prefix, os.path.join(machine, "plctrace.exe"), "--capture",
         "--extcap-interface", "plclink", "--fifo", capture_file, "--trace", trace],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace", env=env,
        start_new_session=True)
    gate = os.path.join(machine, "go")
    try:
        # The capture has begun once its section is in the file.
        wait_for("the capture to start", lambda: os.path.exists(capture_file) and os.path.getsize(capture_file) > 0)
        # 40 exchanges on the HSL driver, each waiting 60 ms for its answer.
        steps = ["gate=" + gate] + ["send=3606", "wait=60"] * 40
        hosts = [subprocess.Popen(
            [opts.wine_run, opts.prefix, os.path.join(machine, "tap_host.exe"), "HSL,0,254,0,0,0"] + steps,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace", env=env)
            for _ in range(2)]
        # Both hosts hold their file, and the capture follows both, before
        # either writes more than its opening lines.
        wait_for("both hosts to open the trace", lambda: all(os.path.exists(p) for p in writers.values()))
        wait_for("the capture to read both files",
                 lambda: {c[0] for c in read_capture(opts, capture_file)} >= {str(w) for w in writers}, every_s=0.5)
        open(gate, "w").close()
        for host in hosts:
            out, errors = host.communicate(timeout=120)
            if host.returncode != 0 or out.count("UNITI_TIMEOUT -> 0 answer 4 bytes: 66 06 00 2A") != 40:
                fail("the host through the tap failed: %s %s" % (out, errors))
        written = {}
        for writer, path in writers.items():
            first = generation(path)
            if first is None:
                fail("the tap did not rotate %s (did the two hosts not run at once?)" % path)
            written[writer] = lines_of(first) + lines_of(path)
            notes = [l for _, _, l in written[writer] if l.startswith("# plctap:")]
            if notes:
                fail("the tap said: " + notes[0])
            if sum(1 for _, _, l in written[writer] if l.startswith("# plctap ")) != 2:
                fail("%s: more than one rotation: the first file is gone, the check cannot see every line" % path)
        total = sum(len(w) for w in written.values())
        deadline = time.time() + 60
        seen = []
        while time.time() < deadline:
            time.sleep(1)
            seen = read_capture(opts, capture_file)
            if len(seen) >= total:
                break
    finally:
        open(gate, "w").close()  # hosts left at the gate by a failure end on their own
        os.killpg(capture.pid, signal.SIGTERM)
        capture.wait(timeout=30)
    if len(seen) != total:
        fail("the capture holds %d packets, %d lines were written" % (len(seen), total))
    for writer, lines in written.items():
        packets = [(cells + ["", "", ""])[1:4] for cells in seen if cells[0] == str(writer)]
        if len(packets) != len(lines):
            fail("writer %d: %d packets for %d lines" % (writer, len(packets), len(lines)))
        for i, ((number, op, line), cells) in enumerate(zip(lines, packets)):
            if cells[1] != str(number) or cells[2] != (op or "") or cells[0] != ("1" if op else "3"):
                fail("writer %d, packet %d is %s; written: line %d: %s" % (writer, i + 1, cells, number, line))
    print("the capture under Wine holds all %d lines of both files, before and after the tap's rotation of each" %
          total)


if __name__ == "__main__":
    main()
