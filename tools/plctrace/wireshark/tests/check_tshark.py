#!/usr/bin/env python3
"""Checks plctrace's pcapng files and plclink.lua with Debian's tshark.

  check_tshark.py session  --scenario S ...  a host session against the
      simulator: tshark's fields give the figures of `plctrace summary` of
      the same trace (what the host got: exchanges, timeouts, resends,
      refusals, late answers thrown away, answers, round trips; per port and
      overall) and the results the host itself recorded; io,stat gives the
      largest round trip; capinfos reads the file; no Lua error shows.
  check_tshark.py damaged  ...  traces of the fuzz corpus, damaged traces
      and hostile records: capinfos reads each file, tshark dissects every
      packet with no Lua error and no failure of the dissector.
  check_tshark.py fields  ...  record.h and plclink.lua give each tag the
      same name; tshark knows every plclink.* field docs/wireshark.md names,
      and the page names every field the dissector has.
  check_tshark.py live  ...  plctrace installed as tshark's extcap (in the
      personal extcap folder of a temporary profile) follows the trace a
      simulator session writes; the trace is rotated (renamed to NAME.1, a
      new NAME started by the next session) during the capture; the packets
      tshark saw are the lines that were written, in order.

Every file it writes is under --dir, removed first.
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace",
                          timeout=kw.pop("timeout", 120), **kw)


class Tshark:
    def __init__(self, opts):
        self.tshark, self.capinfos, self.lua = opts.tshark, opts.capinfos, opts.lua
        # tshark keeps its profile under HOME: a fresh one, so that nothing of
        # the machine's (another plclink.lua, a preference) takes part.
        self.env = dict(os.environ, HOME=os.path.join(opts.dir, "home"), TZ="UTC")
        self.env.pop("XDG_CONFIG_HOME", None)
        os.makedirs(self.env["HOME"], exist_ok=True)

    def base(self, capture):
        return [self.tshark, "-n", "-X", "lua_script:" + self.lua, "-r", capture]

    def checked(self, args, what):
        p = run(args, env=self.env)
        text = p.stdout + p.stderr
        if p.returncode != 0:
            fail("%s: tshark exit %d: %s" % (what, p.returncode, text[-2000:]))
        for sign in ("Lua Error", "Lua: Error", "lua_pcall", "attempt to "):
            if sign in text:
                line = next(l for l in text.splitlines() if sign in l)
                fail("%s: a Lua error: %s" % (what, line))
        return p.stdout

    def capinfos_reads(self, capture):
        p = run([self.capinfos, capture], env=self.env)
        if p.returncode != 0:
            fail("capinfos cannot read %s: %s" % (capture, (p.stdout + p.stderr)[-1000:]))
        return p.stdout

    def fields(self, capture, names, display_filter=None):
        args = self.base(capture) + ["-T", "fields", "-E", "separator=\t", "-E", "occurrence=f"]
        for n in names:
            args += ["-e", n]
        if display_filter:
            args += ["-Y", display_filter]
        out = self.checked(args, capture)
        return [dict(zip(names, line.split("\t"))) for line in out.splitlines()]

    def count(self, capture, display_filter):
        return len(self.fields(capture, ["frame.number"], display_filter))


def plctrace(opts, *args, expect=(0,)):
    p = run([opts.plctrace] + list(args))
    if p.returncode not in expect:
        fail("plctrace %s: exit %d: %s" % (" ".join(args), p.returncode, p.stderr[-1000:]))
    return p.stdout


# --- plctrace summary as figures ------------------------------------------

NAMES = ("exchanges", "timeouts", "resends", "resends refused", "earlier", "answered", "late", "refused 105",
         "refused 6", "cut")


def summary_figures(text):
    """{'overall': {...}, 1: {...}, ...}: what the host got, from the text of plctrace summary."""
    sections, current = {}, None
    for line in text.splitlines():
        m = re.match(r"^(overall|port (-?\d+))$", line)
        if m:
            current = "overall" if m.group(1) == "overall" else int(m.group(2))
            sections[current] = dict({n: 0 for n in NAMES}, rt=None)
            continue
        if current is None:
            continue
        f = sections[current]
        for name, pattern in (("exchanges", r"^  exchanges:\s+(\d+) as the host saw them"),
                              ("timeouts", r"^  timeouts:\s+(\d+)"), ("resends", r"^  resends:\s+(\d+) attempted"),
                              ("resends refused", r"^  resends:.*, (\d+) of them refused"),
                              ("earlier", r"^  answers of an earlier request: (\d+)"),
                              ("answered", r"^  answered:\s+(\d+)"), ("cut", r"^  cut short:\s+(\d+)"),
                              ("late", r"^  late answers thrown away: (\d+)")):
            m = re.match(pattern, line)
            if m:
                f[name] = int(m.group(1))
        if line.startswith("  refused:"):
            for code, n in re.findall(r"\b(105|6)(?: \((?:send|fetch)\))? x(\d+)", line):
                f["refused " + code] += int(n)
        m = re.match(r"^  round trip:\s+min ([\d.]+) ms, median (~?)([\d.]+) ms, p99 ~?([\d.]+) ms, max ([\d.]+) ms",
                     line)
        if m:
            f["rt"] = {"min": float(m.group(1)), "median": float(m.group(3)), "p99": float(m.group(4)),
                       "max": float(m.group(5)), "exact": m.group(2) == ""}
    return sections


def tshark_figures(rows):
    """The same figures from tshark's fields, as the page says to count them:
    each exchange at its lead (plclink.exchange_counted), the round trip at
    the answer the host got."""
    figures = {}
    for r in rows:
        if r["plclink.port"] == "" or r["plclink.exchange"] == "":
            continue
        led = 1 + int(r["plclink.also_led"] or 0) if r["plclink.lead"] else 1
        for key in ("overall", int(r["plclink.port"])):
            f = figures.setdefault(key, dict({n: 0 for n in NAMES}, rt=[]))
            outcome = r["plclink.host_outcome"]
            earlier = r["plclink.host_got"] != "" and r["plclink.earlier_answer"] != ""
            if r["plclink.exchange_counted"]:
                f["exchanges"] += led
                f["answered"] += led * (outcome in ("0", "146") and r["plclink.earlier_answer"] == "")
                for code in ("105", "6"):
                    f["refused " + code] += led * (outcome == code)
            if r["plclink.lead"]:
                f["timeouts"] += led * (r["plclink.timed_out"] != "")
                f["resends"] += led * (r["plclink.resend_attempted"] != "")
                f["resends refused"] += led * (r["plclink.resend_refused"] != "")
                f["cut"] += led * (r["plclink.cut"] != "")
            f["earlier"] += earlier
            f["late"] += r["plclink.late_of"] != ""
            if r["plclink.round_trip"]:
                f["rt"].append(float(r["plclink.round_trip"]) * 1000.0)
    return figures


FIELDS = ["frame.number", "plclink.kind", "plclink.op", "plclink.port", "plclink.exchange", "plclink.host_outcome",
          "plclink.round_trip", "plclink.resend", "plclink.request_frame", "plclink.answer_frame",
          "plclink.outcome_source", "plclink.lead", "plclink.late_of", "plclink.exchange_counted", "plclink.also_led",
          "plclink.timed_out", "plclink.resend_attempted", "plclink.resend_refused", "plclink.cut", "plclink.host_got",
          "plclink.earlier_answer", "plclink.thrown_away", "plclink.data"]

# What the scenarios made for a hazard must show, at least.
SHOWS = {"late_after_105": {"late": 1, "refused 105": 1}, "earlier_answer": {"earlier": 1}, "late": {"late": 1}}

# The host's results are rebuilt from the library's calls: then they must be
# what the host itself recorded.
RECONSTRUCTED = "library calls"


def compare_with_host(rows, host_json, what):
    """Per port, the count of each result the host got, from tshark and from the host's own record."""
    sources = {r["plclink.outcome_source"] for r in rows if r["plclink.outcome_source"]}
    if sources != {RECONSTRUCTED}:
        fail("%s: host outcomes read from %s, not rebuilt from the library's calls" % (what, sorted(sources)))
    with open(host_json) as f:
        record = json.load(f)["exchanges"]
    want = {}
    for e in record:
        result = e["sent"] if e["sent"] != 0 else e["received"]
        want[(e["port"], result)] = want.get((e["port"], result), 0) + 1
    got = {}
    for r in rows:
        if r["plclink.exchange_counted"] and r["plclink.host_outcome"]:
            key = (int(r["plclink.port"]), int(r["plclink.host_outcome"]))
            got[key] = got.get(key, 0) + 1
    if want != got:
        fail("%s: (port, result) counts: the host got %s, tshark shows %s" % (what, sorted(want.items()),
                                                                                sorted(got.items())))
    print("%s: tshark's host outcomes are the host's own: %s" % (what, sorted(want.items())))


def compare_with_summary(ts, capture, summary_text, what):
    want = summary_figures(summary_text)
    got = tshark_figures(ts.fields(capture, FIELDS))
    empty = dict({n: 0 for n in NAMES}, rt=[])
    for key, w in want.items():
        g = got.get(key, empty)
        for name in NAMES:
            if w[name] != g[name]:
                fail("%s, %s: %s: summary %d, tshark %d" % (what, key, name, w[name], g[name]))
        if w["rt"] is not None:
            rt = sorted(g["rt"])
            for name, value in (("min", rt[0]), ("max", rt[-1])):
                if abs(value - w["rt"][name]) > 0.0005:
                    fail("%s, %s: round trip %s: summary %.3f ms, tshark %.6f ms" % (what, key, name, w["rt"][name],
                                                                                  value))
        elif g["rt"]:
            fail("%s, %s: round trips in tshark, none in the summary" % (what, key))
    missing = set(got) - set(want)
    if missing:
        fail("%s: tshark has exchanges on %s, the summary does not" % (what, sorted(map(str, missing))))
    # The page's own counting filter gives the summary's count.
    counted = ts.count(capture, "plclink.exchange_counted")
    if counted + sum(int(r["plclink.also_led"] or 0) for r in ts.fields(capture, FIELDS, "plclink.also_led")) != \
            want["overall"]["exchanges"]:
        fail("%s: plclink.exchange_counted matches %d packets, the summary counts %d exchanges" %
             (what, counted, want["overall"]["exchanges"]))
    return want, got


def statistics_figures(ts, capture):
    """The dissector's own statistics (Statistics > plclink; tshark prints them when asked)."""
    out = ts.checked(ts.base(capture) + ["-q", "-o", "plclink.statistics:TRUE"], capture + " statistics")
    sections, current = {}, None
    for line in out.splitlines():
        m = re.match(r"^(overall|port (-?\d+))$", line)
        if m:
            current = "overall" if m.group(1) == "overall" else int(m.group(2))
            sections[current] = {}
            continue
        if current is None:
            continue
        for name, value in re.findall(r"(exchanges|answered|timeouts \(103\)|late answers thrown away|"
                                      r"answers of an earlier request|cut short|resends tried): (\d+)", line):
            sections[current][name] = int(value)
        m = re.match(r"^  round trip: min ([\d.]+) ms, median ([\d.]+) ms, p99 ([\d.]+) ms, max ([\d.]+) ms", line)
        if m:
            sections[current]["rt"] = [float(x) for x in m.groups()]
    return sections


def compare_statistics(ts, capture, want, what):
    stats = statistics_figures(ts, capture)
    names = {"exchanges": "exchanges", "answered": "answered", "late answers thrown away": "late",
             "answers of an earlier request": "earlier", "cut short": "cut", "resends tried": "resends"}
    for key, w in want.items():
        s = stats.get(key)
        if s is None:
            fail("%s: the statistics have no %s" % (what, key))
        for stat_name, name in names.items():
            if s.get(stat_name) != w[name]:
                fail("%s, %s: statistics %s %s, summary %d" % (what, key, stat_name, s.get(stat_name), w[name]))
        if w["rt"] is not None and w["rt"]["exact"]:
            for got_value, name in zip(s["rt"], ("min", "median", "p99", "max")):
                if abs(got_value - w["rt"][name]) > 0.0015:
                    fail("%s, %s: statistics round trip %s %.3f ms, summary %.3f ms" % (what, key, name, got_value,
                                                                                    w["rt"][name]))


def io_stat_max(ts, capture):
    """MAX(plclink.round_trip) over the whole capture, by tshark -z io,stat."""
    out = ts.checked(ts.base(capture) + ["-q", "-z", "io,stat,0,MAX(plclink.round_trip)plclink.round_trip"],
                     capture + " io,stat")
    rows = [l for l in out.splitlines() if "<>" in l]
    if not rows:
        fail("io,stat printed no interval:\n" + out)
    cells = [c.strip() for c in rows[-1].strip().strip("|").split("|") if c.strip()]
    return float(cells[1]) * 1000.0


def check_session(opts, ts):
    base = os.path.join(opts.dir, opts.scenario)
    p = run([opts.session, opts.scenario, opts.dir], timeout=90)
    if p.returncode != 0:
        fail("the session %s failed: %s" % (opts.scenario, p.stderr))
    trace, capture = base + ".trace", base + ".pcapng"
    summary = plctrace(opts, "summary", trace)
    plctrace(opts, "pcap", trace, "-o", capture)
    ts.capinfos_reads(capture)
    want, got = compare_with_summary(ts, capture, summary, opts.scenario)
    compare_statistics(ts, capture, want, opts.scenario)
    if want["overall"]["rt"] is not None:
        got_max = io_stat_max(ts, capture)
        if abs(got_max - want["overall"]["rt"]["max"]) > 0.0005:
            fail("io,stat MAX(plclink.round_trip) %.6f ms, summary max %.3f ms" % (got_max, want["overall"]["rt"]["max"]))
    # The page's round-trip filter works: seconds, as Wireshark's relative times are.
    slow = ts.count(capture, "plclink.round_trip > 0.005")
    if slow != sum(1 for t in got["overall"]["rt"] if t > 5.0):
        fail("plclink.round_trip > 0.005 matches %d packets; %d answers took over 5 ms" %
             (slow, sum(1 for t in got["overall"]["rt"] if t > 5.0)))
    # Conversations and Endpoints: the host and each PLC port, by name.
    conv = ts.checked([ts.tshark, "-N", "n", "-X", "lua_script:" + ts.lua, "-r", capture, "-q", "-z", "conv,ip"],
                      capture + " conv,ip")
    ports = sorted(k for k in want if k != "overall")
    shown = sorted(int(p) for p in re.findall(r"^host\s+<-> PLC port (\d+)\s", conv, re.M))
    if shown != ports:
        fail("Conversations show the ports %s, the summary %s:\n%s" % (shown, ports, conv))
    # 0xFF only on answers the host got; never on one thrown away.
    ff_experts = ts.count(capture, "plclink.expert.answer_ff")
    if ff_experts != ts.count(capture, "plclink.host_got && plclink.host_outcome == 146"):
        fail("%d 0xFF experts, on other packets than the answers the host got with 146" % ff_experts)
    internal = ts.count(capture, "plclink.expert.internal")
    if internal:
        fail("the dissector failed on %d packets" % internal)
    # One packet per line that is not blank; frames link request and answer both ways.
    with open(trace, encoding="utf-8", errors="replace") as f:
        lines = [l for l in f.read().split("\n") if l.strip()]
    rows = ts.fields(capture, FIELDS)
    if len(rows) != len(lines):
        fail("%d packets for %d trace lines" % (len(rows), len(lines)))
    by_frame = {r["frame.number"]: r for r in rows}
    for r in rows:
        if r["plclink.answer_frame"]:
            answer = by_frame[r["plclink.answer_frame"]]
            if answer["plclink.exchange"] != r["plclink.exchange"] or answer["plclink.op"] != "Drv_Fetch":
                fail("frame %s names answer frame %s of another exchange" % (r["frame.number"], r["plclink.answer_frame"]))
    compare_with_host(rows, base + ".host.json", opts.scenario)
    # The scenarios made for a hazard show it (else they test nothing).
    for name, least in SHOWS.get(opts.scenario, {}).items():
        if got["overall"][name] < least:
            fail("%s: %d %s, the scenario makes at least %d" % (opts.scenario, got["overall"][name], name, least))
    if got["overall"]["earlier"]:
        experts = ts.count(capture, "plclink.expert.earlier_answer")
        linked = ts.count(capture, "plclink.host_got && plclink.earlier_answer && plclink.earlier_request_frame")
        if experts != got["overall"]["earlier"] or linked != experts:
            fail("%d answers of an earlier request, %d experts, %d linked to their request" %
                 (got["overall"]["earlier"], experts, linked))
    o = got["overall"]
    if opts.page:
        # The page's filter for counting exchanges counts the summary's.
        with open(opts.page) as f:
            m = re.search(r"to count the exchanges `plctrace summary` counts, count `([^`]+)`", f.read())
        if not m:
            fail("docs/wireshark.md gives no filter for counting exchanges")
        counted = ts.count(capture, m.group(1))
        if counted != want["overall"]["exchanges"]:
            fail("the page's filter %s counts %d exchanges, the summary %d" % (m.group(1), counted,
                                                                               want["overall"]["exchanges"]))
    print("%s: %d packets, %d exchanges (%d answered, %d timeouts), %d resends, %d late answers thrown away; "
          "the same as plctrace summary" % (opts.scenario, len(rows), o["exchanges"], o["answered"], o["timeouts"],
                                            o["resends"], o["late"]))


# --- damaged and hostile input ----------------------------------------------

def damaged_traces(opts):
    """Traces cut and garbled in the ways a machine makes them."""
    rng = random.Random(20)
    sources = sorted(os.path.join(opts.corpus, n) for n in os.listdir(opts.corpus))
    made = list(sources)
    for i, source in enumerate(sources):
        with open(source, "rb") as f:
            data = f.read()
        cuts = {"cut_mid": data[: len(data) // 2], "cut_byte": data[:-7]}
        garbled = bytearray(data)
        for _ in range(max(1, len(garbled) // 40)):
            garbled[rng.randrange(len(garbled))] = rng.randrange(256)
        cuts["garbled"] = bytes(garbled)
        lines = data.split(b"\n")
        rng.shuffle(lines)
        cuts["shuffled"] = b"\n".join(lines)
        for name, content in cuts.items():
            path = os.path.join(opts.dir, "%s.%s.trace" % (os.path.basename(source), name))
            with open(path, "wb") as f:
                f.write(content)
            made.append(path)
    noise = os.path.join(opts.dir, "noise.trace")
    with open(noise, "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(4000)))
    made.append(noise)
    return made


def check_damaged(opts, ts):
    files = damaged_traces(opts)
    packets = 0
    for trace in files:
        capture = os.path.join(opts.dir, os.path.basename(trace) + ".pcapng")
        plctrace(opts, "pcap", trace, "-o", capture, expect=(0, 1))
        ts.capinfos_reads(capture)
        out = ts.checked(ts.base(capture) + ["-V"], capture)
        if "The dissector failed on this record" in out:
            fail("%s: the dissector failed: %s" % (capture, next(l for l in out.splitlines() if "failed on" in l)))
        packets += out.count("\nplclink\n")
    # Hostile records: every cut of real records, flipped bytes, wrong lengths.
    hostile = os.path.join(opts.dir, "hostile.pcapng")
    p = run([opts.hostile, hostile])
    if p.returncode != 0:
        fail("the hostile capture was not made: " + p.stderr)
    ts.capinfos_reads(hostile)
    out = ts.checked(ts.base(hostile) + ["-V"], hostile)
    failed = [l for l in out.splitlines() if "dissector failed" in l]
    if failed:
        fail("the dissector failed on a hostile record: " + failed[0])
    not_understood = ts.count(hostile, "plclink.expert.malformed")
    total = ts.count(hostile, "plclink")
    if not_understood == 0 or total == 0:
        fail("no hostile record was reported as not understood (%d of %d)" % (not_understood, total))
    print("%d traces (%d packets) and %d hostile records (%d reported not understood): no Lua error" %
          (len(files), packets, total, not_understood))


# --- the record's tags, the dissector's fields, the page ---------------------

def check_fields(opts, ts):
    with open(opts.record_h) as f:
        header = f.read()
    enum = header[header.index("enum class Tag"):]
    enum = enum[:enum.index("};")]
    in_header = {int(n): name.lower() for name, n in re.findall(r"^\s+(\w+) = (\d+),", enum, re.M)}
    with open(opts.lua) as f:
        lua = f.read()
    in_lua = {int(n): name for n, name in re.findall(r'\[(\d+)\] = \{ "(\w+)"', lua)}
    if in_header != in_lua:
        fail("record.h and plclink.lua disagree on the tags: %s" %
             sorted(set(in_header.items()) ^ set(in_lua.items())))
    # (the list names Wireshark's own "Lua Error" field: not a sign of one here)
    p = run([ts.tshark, "-G", "fields", "-X", "lua_script:" + ts.lua], env=ts.env)
    if p.returncode != 0:
        fail("tshark -G fields: " + p.stderr[-1000:])
    out = p.stdout
    known = {cells[2] for cells in (l.split("\t") for l in out.splitlines()) if len(cells) > 2 and cells[0] == "F"}
    known = {k for k in known if k.startswith("plclink.")}
    with open(opts.page) as f:
        page = f.read()
    named = set(re.findall(r"`(plclink\.[a-z_.]+)`", page)) - {"plclink.lua"}
    if named - known:
        fail("docs/wireshark.md names fields tshark does not know: %s" % sorted(named - known))
    if known - named:
        fail("fields the page does not name: %s" % sorted(known - named))
    # The page's own command with the dissector installed as a plugin too.
    plugins = os.path.join(ts.env["HOME"], ".local", "lib", "wireshark", "plugins")
    os.makedirs(plugins, exist_ok=True)
    shutil.copy(ts.lua, os.path.join(plugins, "plclink.lua"))
    p = run([ts.tshark, "-G", "protocols", "-X", "lua_script:" + ts.lua], env=ts.env)
    shutil.rmtree(plugins)
    if p.returncode != 0 or "two protocols" in p.stderr or "Lua: Error" in p.stderr:
        fail("tshark -X lua_script: with the plugin installed: %s" % (p.stderr[-1000:]))
    protocols = sum(1 for l in p.stdout.splitlines() if l.split("\t")[2:3] == ["plclink"])
    if protocols != 1:
        fail("the plugin and the script give the protocol plclink %d times" % protocols)
    print("%d tags, %d fields: record.h, plclink.lua and the page agree; the script loads beside the plugin" %
          (len(in_header), len(known)))


# --- live: the extcap ---------------------------------------------------------

def trace_ops(path):
    """(line number, operation or None) of each line that is not blank."""
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f.read().split("\n"), 1):
            if not line.strip():
                continue
            m = re.match(r"^\[\s*\d+ ms\] (Drv_\w+) ", line)
            out.append((number, m.group(1) if m else None))
    return out


def check_live(opts, ts):
    extcap = os.path.join(ts.env["HOME"], ".config", "wireshark", "extcap")
    os.makedirs(extcap)
    shutil.copy(opts.plctrace, os.path.join(extcap, "plctrace"))
    p = run([opts.tshark, "-D"], env=ts.env)
    if "plclink" not in p.stdout:
        fail("tshark does not list the plclink interface of the extcap:\n" + p.stdout + p.stderr)
    trace = os.path.join(opts.dir, opts.scenario + ".trace")
    rotated = trace + ".1"
    # -l: each packet printed as it comes.
    capture = subprocess.Popen(
        [opts.tshark, "-n", "-l", "-X", "lua_script:" + opts.lua, "-i", "plclink", "-o", "extcap.plclink.trace:" + trace,
         "-a", "duration:100", "-T", "fields", "-E", "separator=\t", "-e", "frame.interface_id", "-e", "plclink.kind",
         "-e", "plclink.line", "-e", "plclink.op", "-e", "plclink.data"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace", env=ts.env)
    seen, errors = [], []
    reader = threading.Thread(target=lambda: seen.extend(l.rstrip("\n") for l in capture.stdout))
    reader.start()
    threading.Thread(target=lambda: errors.extend(capture.stderr)).start()
    try:
        # The capture waits for the file; the first session writes it.
        time.sleep(1.0)
        for part in (1, 2):
            p = run([opts.session, opts.scenario, opts.dir], timeout=60)
            if p.returncode != 0:
                fail("session part %d failed: %s" % (part, p.stderr))
            if part == 1:
                time.sleep(0.5)
                os.rename(trace, rotated)  # the rotation, while tshark follows
        written = trace_ops(rotated) + trace_ops(trace)
        deadline = time.time() + 30
        while len(seen) < len(written) and time.time() < deadline:
            time.sleep(0.2)
        time.sleep(0.5)  # nothing more should come
    finally:
        capture.send_signal(signal.SIGINT)
        try:
            capture.wait(timeout=20)
        except subprocess.TimeoutExpired:
            capture.kill()
        reader.join(timeout=5)
    text = "".join(errors)
    for sign in ("Lua Error", "Lua: Error"):
        if sign in text or any(sign in l for l in seen):
            fail("a Lua error in the live capture: " + text[-1000:])
    if len(seen) != len(written):
        fail("tshark saw %d packets, %d lines were written (%s)" % (len(seen), len(written), text[-500:]))
    for i, ((number, op), row) in enumerate(zip(written, seen)):
        cells = (row.split("\t") + [""] * 5)[:5]
        kind = "1" if op else "3"
        if cells[1] != kind or cells[2] != str(number) or cells[3] != (op or ""):
            fail("packet %d: %s; written: line %d %s" % (i + 1, row, number, op))
    first = len(trace_ops(rotated))
    print("live: tshark saw %d packets: the %d lines of the file before its rotation, then the %d of the new one" %
          (len(seen), first, len(seen) - first))


# --- the shipped profile ------------------------------------------------------

def profile_filters(profile):
    """(file, name, filter) of every colouring rule, button and saved filter of the profile."""
    out = []
    with open(os.path.join(profile, "colorfilters")) as f:
        for line in f:
            if line.startswith("@"):
                _, name, expression, _ = line.split("@", 3)
                out.append(("colorfilters", name, expression))
    with open(os.path.join(profile, "dfilter_buttons")) as f:
        for line in f:
            m = re.match(r'^"TRUE","([^"]*)","((?:[^"\\]|\\.)*)"', line)
            if m:
                out.append(("dfilter_buttons", m.group(1), m.group(2).replace('\\"', '"')))
    with open(os.path.join(profile, "dfilters")) as f:
        for line in f:
            m = re.match(r'^"([^"]*)" (.*)$', line.rstrip("\n"))
            if m:
                out.append(("dfilters", m.group(1), m.group(2)))
    return out


def check_profile(opts, ts):
    """The profile plclink: its columns show port, round trip and what the host got; every
    filter of it is valid; those for the hazards find them in a session that has them."""
    p = run([opts.session, opts.scenario, opts.dir], timeout=90)
    if p.returncode != 0:
        fail("the session %s failed: %s" % (opts.scenario, p.stderr))
    trace, capture = os.path.join(opts.dir, opts.scenario + ".trace"), os.path.join(opts.dir, "profile.pcapng")
    plctrace(opts, "pcap", trace, "-o", capture)
    target = os.path.join(ts.env["HOME"], ".config", "wireshark", "profiles", "plclink")
    shutil.copytree(opts.profile, target)
    # (no -n: the profile's own name resolution, the capture's names alone)
    out = ts.checked([ts.tshark, "-X", "lua_script:" + ts.lua, "-C", "plclink", "-r", capture], "profile columns")
    answers = [l for l in out.splitlines() if " answer " in l and "after" in l]
    if not answers or not all("PLC port" in l and "host" in l for l in answers):
        fail("the profile's columns do not show source and destination:\n" + out[:2000])
    rows = ts.fields(capture, ["plclink.round_trip", "plclink.port", "plclink.host_outcome"], "plclink.host_got")
    for row in rows:
        if not any(row["plclink.round_trip"][:6] in l and row["plclink.host_outcome"] in l for l in answers):
            fail("no line of the profile's columns shows the round trip %s and the result %s:\n%s" %
                 (row["plclink.round_trip"], row["plclink.host_outcome"], "\n".join(answers)))
    found = {}
    for where, name, expression in profile_filters(opts.profile):
        found[name] = ts.count(capture, expression)
    for name in ("plclink: wait ran out", "plclink: answer of an earlier request", "No polls", "Hazards"):
        if not found.get(name):
            fail("the profile's filter %r finds nothing in %s: %s" % (name, opts.scenario, found))
    print("profile: %d filters, all valid; the columns show port, round trip and the host's result: %s" %
          (len(found), found))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["session", "damaged", "fields", "live", "profile"])
    ap.add_argument("--plctrace", required=True)
    ap.add_argument("--tshark", default="tshark")
    ap.add_argument("--capinfos", default="capinfos")
    ap.add_argument("--lua", required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--session")
    ap.add_argument("--scenario")
    ap.add_argument("--corpus")
    ap.add_argument("--hostile")
    ap.add_argument("--record-h")
    ap.add_argument("--page")
    ap.add_argument("--profile")
    opts = ap.parse_args()
    for tool in (opts.tshark, opts.capinfos):
        if shutil.which(tool) is None:
            fail("%s is not installed (scripts/install-deps.sh installs it)" % tool)
    shutil.rmtree(opts.dir, ignore_errors=True)
    os.makedirs(opts.dir)
    ts = Tshark(opts)
    {"session": check_session, "damaged": check_damaged, "fields": check_fields,
     "live": check_live, "profile": check_profile}[opts.mode](opts, ts)


if __name__ == "__main__":
    main()
