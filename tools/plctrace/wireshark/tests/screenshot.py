#!/usr/bin/env python3
"""The picture of docs/wireshark.md: Wireshark itself (Debian's package) under
Xvfb with a simulator session made into a pcapng file, one packet open, and
an I/O graph of the round trips per port.

  screenshot.py --session S --plctrace P --lua L --dir D

The dissector is put where docs/wireshark.md says (the personal Lua plugins
folder of a fresh profile under D/home); tshark with that profile and no
other option must find it. The picture is D/wireshark.png.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

WIDTH, HEIGHT = 1600, 1000
# Where things are in that layout: the plclink line of the packet's details
# in the main window, the I/O graph window (x, y, width, height) and its
# interval box in it.
DETAILS_ROW = ("60", "580")
GRAPH = (WIDTH - 900, HEIGHT - 560, 890, 550)
INTERVAL_BOX = ("414", "494")


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(args, **kw):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace",
                       timeout=kw.pop("timeout", 60), **kw)
    if p.returncode != 0:
        fail("%s: exit %d: %s" % (" ".join(args), p.returncode, p.stderr[-1000:]))
    return p.stdout


def profile(home, lua):
    plugins = os.path.join(home, ".local", "lib", "wireshark", "plugins")
    config = os.path.join(home, ".config", "wireshark")
    os.makedirs(plugins)
    os.makedirs(config)
    shutil.copy(lua, plugins)
    with open(os.path.join(config, "preferences"), "w") as f:
        f.write('gui.column.format:\n\t"No.", "%m",\n\t"Time", "%t",\n\t"Port", "%Cus:plclink.port:0:R",\n'
                '\t"Round trip", "%Cus:plclink.round_trip:0:R",\n\t"Host", "%Cus:plclink.host_outcome:0:R",\n'
                '\t"Info", "%i"\n')
    with open(os.path.join(config, "recent_common"), "w") as f:
        f.write("gui.geometry_main_x: 0\ngui.geometry_main_y: 0\ngui.geometry_main_width: %d\n"
                "gui.geometry_main_height: %d\ngui.geometry_main_maximized: FALSE\n" % (WIDTH, HEIGHT))
    with open(os.path.join(config, "recent"), "w") as f:
        f.write("gui.packet_bytes_show: FALSE\ngui.toolbar_show: TRUE\n"
                "column.width:\n\t%m,\t60,\n\t%t,\t90,\n\t%Cus:plclink.port:0:R,\t50,\n"
                "\t%Cus:plclink.round_trip:0:R,\t140,\n\t%Cus:plclink.host_outcome:0:R,\t50,\n\t%i,\t700\n")
    with open(os.path.join(config, "io_graphs"), "w") as f:
        f.write('"TRUE","Round trip port 1 (ms)","plclink.port == 1","#1f77b4","Line","MAX(Y Field)",'
                '"plclink.round_trip","None","1000"\n'
                '"TRUE","Round trip port 2 (ms)","plclink.port == 2","#d62728","Line","MAX(Y Field)",'
                '"plclink.round_trip","None","1000"\n'
                '"TRUE","Resends","plclink.resend","#ff7f0e","Impulse","Packets","","None","10"\n')


def xdo(env, *args):
    subprocess.run(["xdotool"] + list(args), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_window(env, name, deadline):
    while time.time() < deadline:
        p = subprocess.run(["xdotool", "search", "--name", name], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           text=True, env=env)
        ids = p.stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.3)
    fail("no window named %r appeared" % name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--session", required=True)
    ap.add_argument("--plctrace", required=True)
    ap.add_argument("--lua", required=True)
    ap.add_argument("--dir", required=True)
    opts = ap.parse_args()
    for tool in ("wireshark", "tshark", "Xvfb", "xdotool", "import"):
        if shutil.which(tool) is None:
            fail("%s is not installed (scripts/install-deps.sh installs it)" % tool)
    shutil.rmtree(opts.dir, ignore_errors=True)
    os.makedirs(opts.dir)
    run([opts.session, "screenshot", opts.dir])
    trace = os.path.join(opts.dir, "screenshot.trace")
    capture = os.path.join(opts.dir, "session.pcapng")
    run([opts.plctrace, "pcap", trace, "-o", capture])
    home = os.path.join(opts.dir, "home")
    profile(home, opts.lua)
    runtime = os.path.join(opts.dir, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, TZ="UTC", XDG_RUNTIME_DIR=runtime)
    env.pop("XDG_CONFIG_HOME", None)

    # Installed as the page says, the dissector is found with no option given.
    packets = run(["tshark", "-r", capture, "-Y", "plclink"], env=env).count("\n")
    total = run(["capinfos", "-c", "-M", capture], env=env).split()[-1]
    if packets == 0 or str(packets) != total:
        fail("tshark with the dissector in the personal plugins folder dissected %d of %s packets" % (packets, total))
    # The answer of the exchange with the longest round trip, to open in the picture.
    rows = run(["tshark", "-r", capture, "-Y", "plclink.round_trip && plclink.op == \"Drv_Fetch\"", "-T", "fields",
                "-e", "frame.number", "-e", "plclink.round_trip"], env=env).split("\n")
    frame = max((r.split("\t") for r in rows if r), key=lambda c: float(c[1]))[0]

    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "%dx%dx24" % (WIDTH, HEIGHT), "-nolisten",
                             "tcp"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    wireshark = None
    try:
        display = xvfb.stdout.readline().strip()
        if not display:
            fail("Xvfb did not start")
        env["DISPLAY"] = ":" + display
        wireshark = subprocess.Popen(
            ["wireshark", "-r", capture, "-g", frame, "-z", "io,stat,0.1"], env=env,
            stdout=open(os.path.join(opts.dir, "wireshark.log"), "w"), stderr=subprocess.STDOUT)
        deadline = time.time() + 60
        graph = wait_window(env, "I/O Graphs", deadline)
        main_window = wait_window(env, "^session.pcapng$", deadline)
        time.sleep(2)
        xdo(env, "windowmove", main_window, "0", "0", "windowsize", main_window, str(WIDTH), str(HEIGHT))
        # The packet's details opened: a click on the plclink line, then "expand subtrees".
        xdo(env, "mousemove", "--window", main_window, *DETAILS_ROW, "click", "1", "sleep", "0.5", "key", "shift+Right")
        xdo(env, "windowmove", graph, str(GRAPH[0]), str(GRAPH[1]), "windowsize", graph, str(GRAPH[2]), str(GRAPH[3]))
        time.sleep(1)
        # The graph's interval: from 1 s up three steps in its list to 100 ms.
        xdo(env, "mousemove", "--window", graph, *INTERVAL_BOX, "click", "1", "sleep", "0.5", "key", "Up", "Up", "Up",
            "Return")
        time.sleep(3)
        if wireshark.poll() is not None:
            fail("wireshark ended (exit %d)" % wireshark.returncode)
        picture = os.path.join(opts.dir, "wireshark.png")
        run(["import", "-window", "root", picture], env=env)
        with open(os.path.join(opts.dir, "wireshark.log")) as f:
            log = f.read()
        if "Lua" in log and "rror" in log:
            fail("Wireshark reported a Lua error:\n" + log[-2000:])
        print("wrote %s: %s packets, frame %s open, the I/O graph of round trips" % (picture, total, frame))
    finally:
        if wireshark is not None:
            wireshark.kill()
            wireshark.wait()
        xvfb.kill()
        xvfb.wait()


if __name__ == "__main__":
    main()
