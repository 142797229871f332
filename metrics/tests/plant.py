#!/usr/bin/env python3
"""A plant of simulated NC PCs, watched the way a plant watches its own.

Each machine is a folder, a node_exporter whose textfile collector reads it
(the same format as windows_exporter's) and a host: natively against the
simulator, or under Wine through the tap in front of the simulator. Some
machines are given faults at seeded rates; one Prometheus, started here on
127.0.0.1, scrapes them all every second with the shipped rules, their
windows scaled from minutes to seconds. Then:

- every file any writer left is whole and passes `promtool check metrics`;
- per machine and over the plant, PromQL gives for every entry and code what
  the hosts recorded they got;
- ALERTS fire on the machines given a fault, with that fault's alert, and on
  no other.

plant.py --native BIN [--win64 BIN] [--win32 BIN] [--machines N] [--seconds S | --long] [--seed N]
"""
import argparse
import hashlib
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RULES = os.path.join(ROOT, "metrics", "rules", "plclink-alerts.yml")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")

# Each kind of machine: the alerts it must raise, and its simulator's faults.
# An answer of an earlier request comes after a wait that ran out (101), a
# timeout too, one exchange in ten.
KINDS = {
    "healthy": ((), "refuse send every 37\n"),
    "timeouts": (("PlclinkTimeoutsRising",), "38 => none\n"),
    "closed": (("PlclinkLinkClosed",), ""),
    "killed": (("PlclinkStaleFile",), ""),
    "earlier": (("PlclinkEarlierAnswer", "PlclinkTimeoutsRising"), "3B => 66 3B delay 120\n"),
}


def scaled_rules(text):
    """The shipped rules with minutes made seconds, for a run of seconds."""
    text = text.replace("[15m]", "[20s]").replace("[5m]", "[10s]")
    text = text.replace("for: 10m", "for: 3s").replace("for: 30m", "for: 120s")
    return text.replace("plclink_metrics_period_seconds + 60", "plclink_metrics_period_seconds + 3")


def free_ports(n):
    """n ports free now, all different: each held until all are taken."""
    sockets = []
    try:
        for _ in range(n):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def listening(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def settle_exporters(machines):
    """Every exporter alive and listening. A port was free when chosen, not
    held: a test beside this one may take it first, and that exporter ends;
    it starts again on another."""
    for _ in range(5):
        end = time.monotonic() + 20
        while time.monotonic() < end:
            ended = [m for m in machines if m.exporter.poll() is not None]
            for m in ended:
                m.port = free_ports(1)[0]
                m.start_exporter()
            if not ended and all(listening(m.port) for m in machines):
                break
            time.sleep(0.1)
        time.sleep(0.5)  # one that bound late and lost its port has ended by now
        if all(m.exporter.poll() is None and listening(m.port) for m in machines):
            return
    raise SystemExit("plant: the exporters did not all start; see each machine's exporter.log")


def start_prometheus(root):
    """Prometheus listening, on another port if one it was given was taken."""
    for _ in range(5):
        port = free_ports(1)[0]
        log = open(os.path.join(root, "prometheus.log"), "a")
        prometheus = subprocess.Popen(
            ["prometheus", f"--config.file={root}/prometheus.yml", f"--storage.tsdb.path={root}/tsdb",
             f"--web.listen-address=127.0.0.1:{port}", "--storage.tsdb.retention.time=1h"],
            stdout=subprocess.DEVNULL, stderr=log)
        base = f"http://127.0.0.1:{port}"
        end = time.monotonic() + 60
        while time.monotonic() < end and prometheus.poll() is None:
            try:
                with urllib.request.urlopen(base + "/-/ready", timeout=2) as reply:
                    if reply.status == 200:
                        return prometheus, base
            except OSError:
                pass
            time.sleep(0.25)
        if prometheus.poll() is None:
            prometheus.kill()
            raise SystemExit(f"plant: Prometheus not ready within 60 s; see {root}/prometheus.log")
    raise SystemExit(f"plant: Prometheus did not start; see {root}/prometheus.log")


def query(base, expr):
    url = base + "/api/v1/query?" + urllib.parse.urlencode({"query": expr})
    with urllib.request.urlopen(url, timeout=10) as reply:
        data = json.load(reply)
    if data.get("status") != "success":
        raise RuntimeError(f"{expr}: {data}")
    return data["data"]["result"]


def wait_for(what, check, limit_s):
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        try:
            if check():
                return
        except (OSError, RuntimeError):
            pass
        time.sleep(0.25)
    raise SystemExit(f"plant: {what} not within {limit_s} s")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Machine:
    def __init__(self, name, kind, where, seed, root, args, port):
        self.name, self.kind, self.where, self.seed = name, kind, where, seed
        self.dir = os.path.join(root, name)
        self.folder = os.path.join(self.dir, "textfile")
        os.makedirs(self.folder)
        self.tally = os.path.join(self.dir, "tally.txt")
        self.conf = os.path.join(self.dir, "plcsim.conf")
        with open(self.conf, "w") as f:
            f.write("delay 2\n" + KINDS[kind][1])
        self.port = port
        self.exporter = None
        self.host = None
        self.args = args

    def start_exporter(self):
        self.exporter = subprocess.Popen(
            ["prometheus-node-exporter", f"--web.listen-address=127.0.0.1:{self.port}",
             "--collector.disable-defaults", "--collector.textfile",
             f"--collector.textfile.directory={self.folder}"],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.dir, "exporter.log"), "w"))

    def host_args(self, seconds):
        rng = random.Random(self.seed)
        hsl = self.kind in ("timeouts", "earlier") or rng.random() < 0.5
        tool = "HSL,0,254,0,0,0" if hsl else "SIM,1,2,3,4,5"
        pace = 20
        args = ["--tool", tool, "--seed", str(self.seed), "--wait", "20", "--pace", str(pace)]
        exchanges = max(20, int(seconds * 1000 / (pace + 10)))
        if self.kind == "closed":
            args += ["--exchanges", str(exchanges), "--close-after", "30", "--linger", str(int(seconds) + 12)]
        elif self.kind == "killed":
            args += ["--forever"]
        elif self.kind == "earlier":
            args += ["--exchanges", str(exchanges), "--earlier", "--linger", "1"]
        else:
            args += ["--exchanges", str(exchanges), "--linger", "1"]
        return args

    def start_host(self, seconds):
        args = self.host_args(seconds)
        log = open(os.path.join(self.dir, "host.log"), "w")
        env = dict(os.environ)
        if self.where == "native":
            env.update(PLCSIM_CONFIG=self.conf, PLCSIM_METRICS=self.folder, PLCSIM_METRICS_PERIOD="1")
            command = [os.path.join(self.args.native, "plclink_plant_host")] + args + ["--tally", self.tally]
        else:
            bin_dir = os.path.abspath(getattr(self.args, self.where))
            for name, to in (("plclink.dll", "plclink.dll"), ("tap/X_UTW2.dll", "X_UTW2.dll"),
                             ("X_UTW2.dll", "X_UTW2.real.dll"), ("metrics/plant_host.exe", "plant_host.exe")):
                shutil.copy(os.path.join(bin_dir, name), os.path.join(self.dir, to))
            # Tracing on for half of them: metrics work either way.
            trace = windows_path(os.path.join(self.dir, "trace.txt")) if self.seed % 2 else "off"
            env.update(PLCSIM_CONFIG=windows_path(self.conf), PLCTAP_METRICS=windows_path(self.folder),
                       PLCTAP_METRICS_PERIOD="1", PLCTAP_TRACE=trace, WINEDEBUG="-all")
            prefix = os.path.join(os.path.dirname(bin_dir), "wineprefix")
            command = ["bash", WINE_RUN, prefix, os.path.join(self.dir, "plant_host.exe")] + args + [
                "--tally", windows_path(self.tally)]
        self.host = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env,
                                     start_new_session=True)

    def kill_host(self):
        # Its own session: the host and, under Wine, the script that started it.
        os.killpg(self.host.pid, 9)
        self.host.wait()

    def got(self):
        tally = {}
        with open(self.tally) as f:
            for line in f:
                entry, result, n = line.split()
                tally[(entry, result)] = int(n)
        return tally


class Files:
    """Every version of every file, read while the writers write: each must be whole."""

    def __init__(self, machines, promtool_dir):
        self.machines, self.dir = machines, promtool_dir
        self.seen, self.bad = set(), []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop.is_set():
            self.sweep()
            time.sleep(0.3)

    def sweep(self):
        for m in self.machines:
            for name in sorted(os.listdir(m.folder)):
                if not name.endswith(".prom"):
                    continue
                try:
                    with open(os.path.join(m.folder, name), "rb") as f:
                        data = f.read()
                except OSError:
                    continue  # renamed over between the listing and the open
                digest = hashlib.sha256(data).hexdigest()
                if digest in self.seen:
                    continue
                self.seen.add(digest)
                if not data.endswith(b"\n") or b"plclink_writer_info" not in data:
                    self.bad.append(f"{m.name}/{name}: torn ({len(data)} bytes)")
                    continue
                check = subprocess.run(["promtool", "check", "metrics"], input=data, capture_output=True)
                if check.returncode != 0:
                    self.bad.append(f"{m.name}/{name}: promtool: {check.stdout.decode()}{check.stderr.decode()}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", required=True, help="the native tree's bin/")
    parser.add_argument("--win64", help="the win64 tree's bin/: some machines under Wine through the tap")
    parser.add_argument("--win32", help="the win32 tree's bin/")
    parser.add_argument("--machines", type=int, default=20)
    parser.add_argument("--wine-machines", type=int, default=2, help="per Windows tree given")
    parser.add_argument("--seconds", type=float, default=8)
    parser.add_argument("--long", action="store_true",
                        help="the soak's plant: PLCLINK_PLANT_SECONDS long (default 60)")
    parser.add_argument("--seed", type=int, default=27)
    parser.add_argument("--keep", action="store_true", help="keep the plant's folder")
    args = parser.parse_args()
    if args.long:
        args.seconds = float(os.environ.get("PLCLINK_PLANT_SECONDS", "60"))
    if not os.path.exists(os.path.join(args.native, "plclink_plant_host")):
        raise SystemExit(f"plant: no plclink_plant_host in {args.native}: build the native tree first (make native)")

    rng = random.Random(args.seed)
    root = tempfile.mkdtemp(prefix="plclink-plant-")
    wheres = [w for w in ("win64", "win32") if getattr(args, w)]
    # Faulty machines: about one in four, each fault at least once; the Wine ones among both.
    kinds = ["timeouts", "closed", "killed", "earlier"] + ["healthy"] * 3
    plan = []
    for i in range(args.machines):
        kind = kinds[i] if i < len(kinds) else ("healthy" if rng.random() < 0.75 else rng.choice(kinds[:4]))
        plan.append(kind)
    where = ["native"] * args.machines
    slot = args.machines - 1
    for w in wheres:
        for j in range(args.wine_machines):
            where[slot] = w
            if j == 0:
                plan[slot] = "timeouts"  # the tap's figures of a faulty machine
            slot -= 1
    ports = free_ports(args.machines)
    machines = [Machine(f"m{i + 1:02d}", plan[i], where[i], args.seed * 1000 + i, root, args, ports[i])
                for i in range(args.machines)]

    procs = []
    files = Files(machines, root)
    passed = False
    try:
        for m in machines:
            m.start_exporter()
        settle_exporters(machines)
        with open(RULES) as f:
            rules = scaled_rules(f.read())
        with open(os.path.join(root, "rules.yml"), "w") as f:
            f.write(rules)
        config = {
            "global": {"scrape_interval": "1s", "evaluation_interval": "1s", "scrape_timeout": "900ms"},
            "rule_files": [os.path.join(root, "rules.yml")],
            "scrape_configs": [{
                "job_name": "plclink",
                "static_configs": [{"targets": [f"127.0.0.1:{m.port}"], "labels": {"instance": m.name}}
                                   for m in machines],
            }],
        }
        with open(os.path.join(root, "prometheus.yml"), "w") as f:
            json.dump(config, f)  # JSON is YAML
        prometheus, base = start_prometheus(root)
        procs.append(prometheus)
        wait_for("every exporter up in Prometheus",
                 lambda: len([r for r in query(base, 'up{job="plclink"} == 1')]) == len(machines), 60)
        for m in machines:
            if m.exporter.poll() is not None:
                raise SystemExit(f"plant: the exporter of {m.name} ended; see {m.dir}/exporter.log")

        files.thread.start()
        for m in machines:
            m.start_host(args.seconds)
        started = time.monotonic()

        # Watch the alerts while the plant runs; the killed machine's host goes halfway.
        expected = {(alert, m.name) for m in machines for alert in KINDS[m.kind][0]}
        fired = set()
        killed = [m for m in machines if m.kind == "killed"]
        limit = args.seconds + 40
        while time.monotonic() - started < limit:
            if killed and time.monotonic() - started > args.seconds / 2:
                for m in killed:
                    m.kill_host()
                killed = []
            for r in query(base, 'ALERTS{alertstate="firing"}'):
                fired.add((r["metric"]["alertname"], r["metric"].get("instance", "?")))
            if expected <= fired and all(m.host.poll() is not None for m in machines):
                break
            time.sleep(0.5)
        for m in machines:
            if m.host.poll() is None:
                raise SystemExit(f"plant: the host of {m.name} ({m.kind}, {m.where}) did not end; "
                                 f"see {m.dir}/host.log")
            if m.kind != "killed" and m.host.returncode != 0:
                raise SystemExit(f"plant: the host of {m.name} ended with {m.host.returncode}; see {m.dir}/host.log")

        # The hosts' last writes scraped (written at the end, read within a second).
        time.sleep(3)
        for r in query(base, 'ALERTS{alertstate="firing"}'):
            fired.add((r["metric"]["alertname"], r["metric"].get("instance", "?")))
        files.stop.set()
        files.thread.join()
        files.sweep()

        failures = list(files.bad)
        missing = expected - fired
        unexpected = fired - expected
        for alert, name in sorted(missing):
            failures.append(f"{name}: {alert} never fired")
        for alert, name in sorted(unexpected):
            kind = next((m.kind for m in machines if m.name == name), "?")
            failures.append(f"{name} ({kind}): {alert} fired")

        # What Prometheus holds against what each host recorded it got.
        figures = {}
        for r in query(base, 'sum by (instance, entry, result) (plclink_calls_total) > 0'):
            key = (r["metric"]["instance"], r["metric"]["entry"], r["metric"]["result"])
            figures[key] = int(float(r["value"][1]))
        plant_got, plant_counted = {}, {}
        for m in machines:
            if m.kind == "killed":
                continue  # its last calls were never written: the stale file is the point
            got = m.got()
            counted = {(e, r): n for (i, e, r), n in figures.items() if i == m.name}
            if got != counted:
                failures.append(f"{m.name} ({m.kind}, {m.where}): the host got {sorted(got.items())}, "
                                f"Prometheus says {sorted(counted.items())}")
            for k, n in got.items():
                plant_got[k] = plant_got.get(k, 0) + n
        killed_names = "|".join(m.name for m in machines if m.kind == "killed") or "none"
        for r in query(base, f'sum by (entry, result) (plclink_calls_total{{instance!~"{killed_names}"}}) > 0'):
            plant_counted[(r["metric"]["entry"], r["metric"]["result"])] = int(float(r["value"][1]))
        if plant_got != plant_counted:
            failures.append(f"plant-wide: the hosts got {sorted(plant_got.items())}, "
                            f"Prometheus says {sorted(plant_counted.items())}")
        series = query(base, 'count by (instance) ({__name__=~"plclink_.*", process!=""})')
        most = max(int(r["value"][1]) for r in series)

        print(f"plant: {len(machines)} machines ({', '.join(f'{w} {where.count(w)}' for w in sorted(set(where)))}),"
              f" {sum(1 for m in machines if m.kind != 'healthy')} given faults; {len(files.seen)} file versions "
              f"read whole; {sum(plant_got.values())} calls as the hosts got them; alerts fired: "
              f"{', '.join(f'{a} on {n}' for a, n in sorted(fired)) or 'none'}; at most {most} series a process")
        if failures:
            print("plant: FAILED\n  " + "\n  ".join(failures), file=sys.stderr)
            print(f"plant: kept {root}", file=sys.stderr)
            return 1
        passed = True
        return 0
    finally:
        files.stop.set()
        for m in machines:
            if m.host is not None and m.host.poll() is None:
                m.kill_host()
        # (The exporters as they stand: one may have started again elsewhere.)
        procs += [m.exporter for m in machines if m.exporter is not None]
        for p in procs:
            p.terminate()
        for p in procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        if passed and not args.keep:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
