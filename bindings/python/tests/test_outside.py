"""Outside Python scripts that import plclink, each in a process of its own:
the library lookup, a swapped or missing driver, and the simulator's faults
(which it counts from the start of the process)."""
import os
import shutil

import pytest

from conftest import PACKAGE_ROOT

EXCHANGE = """
import plclink
with plclink.Link("SIM,0,254,0,0,0") as link, link.port() as port:
    print("answer", port.exchange(bytes([0x36, 0x06])).data.hex())
    try:
        port.exchange(bytes([0x36, 0x06, 0x00]), room=2)
    except plclink.PlcLinkCallError as error:
        print("error", error.entry, error.code, error.failure.name)
print("from", plclink.native.library_path())
"""


def copy_library(directory, built, driver):
    directory.mkdir()
    shutil.copy(built["library"], directory / "libplclink.so")
    if driver is not None:
        shutil.copy(driver, directory / "libX_UTW2.so")
    return directory / "libplclink.so"


def test_swapping_the_drivers_file_swaps_the_driver(tmp_path, built, run_script):
    for name, driver, answer, error in [
        ("simulator", built["simulator"], "answer 3606", "error UNITI 102 REFETCH_FAILED"),
        ("sticky", built["sticky"], "answer aabbcc", "error UNITI 104 DOES_NOT_FIT"),
    ]:
        library = copy_library(tmp_path / name, built, driver)
        out = run_script(EXCHANGE, {"PLCLINK_LIBRARY": str(library)})
        assert out.returncode == 0, out.stderr
        lines = out.stdout.splitlines()
        assert lines == [answer, error, "from " + str(library)], out.stdout


def test_a_driver_named_by_plclink_driver(tmp_path, built, run_script):
    out = run_script(EXCHANGE, {"PLCLINK_LIBRARY": built["library"], "PLCLINK_DRIVER": built["sticky"]})
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines()[:2] == ["answer aabbcc", "error UNITI 104 DOES_NOT_FIT"]


@pytest.mark.parametrize("how", ["no driver beside", "PLCLINK_DRIVER names no file", "PLCLINK_DRIVER is no path"])
def test_a_driver_that_cannot_be_loaded_fails_the_opens(tmp_path, built, run_script, how):
    env = {"PLCLINK_LIBRARY": built["library"]}
    if how == "no driver beside":
        env["PLCLINK_LIBRARY"] = str(copy_library(tmp_path / "alone", built, None))
    elif how == "PLCLINK_DRIVER names no file":
        env["PLCLINK_DRIVER"] = str(tmp_path / "nowhere" / "libX_UTW2.so")
    else:
        env["PLCLINK_DRIVER"] = "libX_UTW2.so"
    out = run_script("""
import ctypes, plclink
for tool in ("HSL,0,254,0,0,0", None):
    try:
        plclink.Link(tool)
    except plclink.PlcLinkCallError as error:
        print(error.entry, error.code)
print(plclink.native.Get_Port(ctypes.byref(ctypes.c_int16())))
""", env)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["SetPLCTool -1", "Open_Unite -1", "2"]
    assert "plclink: " in out.stderr and "driver" in out.stderr.lower(), out.stderr


LOAD = """
import plclink
try:
    plclink.Link()
except plclink.PlcLinkLoadError as error:
    print(error)
else:
    print("loaded", plclink.native.library_path())
"""


def test_the_library_is_found_beside_the_package(tmp_path, built, run_script):
    package = tmp_path / "site"
    shutil.copytree(os.path.join(PACKAGE_ROOT, "plclink"), package / "plclink")
    for where in (package / "plclink", package):
        shutil.copy(built["library"], where / "libplclink.so")
        shutil.copy(built["simulator"], where / "libX_UTW2.so")
        out = run_script(LOAD, package=package)
        assert out.stdout.strip() == "loaded " + str(where / "libplclink.so"), out.stdout + out.stderr
        os.remove(where / "libplclink.so")


def test_a_library_not_found_names_every_path_tried(tmp_path, run_script):
    package = tmp_path / "site"
    shutil.copytree(os.path.join(PACKAGE_ROOT, "plclink"), package / "plclink")
    out = run_script(LOAD, {"LD_LIBRARY_PATH": ""}, package=package)
    text = out.stdout
    assert "cannot load libplclink.so into this 64-bit Python" in text
    for tried in ("in the package: %s (not there)" % (package / "plclink" / "libplclink.so"),
                  "beside the package: %s (not there)" % (package / "libplclink.so"),
                  "the system's loader: libplclink.so (libplclink.so: cannot open shared object file"):
        assert tried in text, text
    assert "PLCLINK_LIBRARY" in text


@pytest.mark.parametrize("content", [None, "not a shared library\n"])
def test_plclink_library_that_cannot_be_loaded(tmp_path, run_script, content):
    path = tmp_path / "lib" / "libplclink.so"
    if content is not None:
        path.parent.mkdir()
        path.write_text(content)
    out = run_script(LOAD, {"PLCLINK_LIBRARY": str(path)})
    expect = "(not there)" if content is None else "(%s: " % path
    assert "PLCLINK_LIBRARY: %s %s" % (path, expect) in out.stdout, out.stdout
    assert "in the package" not in out.stdout, "PLCLINK_LIBRARY alone is tried"
    last = out.stdout.strip().splitlines()[-1]
    assert last.startswith("PLCLINK_LIBRARY names a library that cannot be used: correct it, or remove it"), last
    assert "set plclink_library" not in out.stdout.lower(), out.stdout


FAULTS = """
import plclink
def attempt(what, action):
    try:
        action()
        print(what, "ok")
    except plclink.PlcLinkCallError as error:
        print(what, error.entry, error.code)

attempt("open", lambda: plclink.Link("HSL,0,254,0,0,0"))
with plclink.Link("SIM,0,254,0,0,0") as link:
    attempt("port", link.port)
    try:
        with link.port() as port:
            attempt("check", lambda: port.exchange(b"\\x36"))
            attempt("send", lambda: port.exchange(b"\\x36", send_timeout=10))
            attempt("fetch", lambda: port.exchange(b"\\x36"))
    except plclink.PlcLinkCallError as error:
        print("release", error.entry, error.code, port.freed, port.released)
        port.free()
        print("released again", port.freed, port.released, len(link._ports))
    try:
        with link.port() as port:
            raise KeyError("the host's own error")
    except KeyError as error:
        print("own error kept", error.args[0], "port", port.number, port.freed, port.released)
print("closed", link.closed, port.released)
"""


def test_the_simulators_faults_through_the_binding(tmp_path, built, run_script):
    config = tmp_path / "faults.conf"
    config.write_text("refuse open 1\nrefuse port 1\nrefuse check 1\nrefuse send 1\nrefuse fetch 1\n"
                      "refuse release 1\nrefuse release 3\n")
    out = run_script(FAULTS, {"PLCLINK_LIBRARY": built["library"], "PLCSIM_CONFIG": str(config)})
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [
        "open SetPLCTool -1",
        "port Get_Port 3",
        "check UNITO 105",
        "send UNITO_TIMEOUT 6",
        "fetch UNITI 6",
        "release Free_Port 1 False False",
        "released again True True 0",
        "own error kept the host's own error port 1 True False",
        "closed True True",
    ]
