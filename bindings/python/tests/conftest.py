"""Fixtures of the binding's tests. ctest runs them with PLCLINK_LIBRARY
naming the native shared build (libX_UTW2.so, the simulator, beside it) and
PLCLINK_TEST_STICKY_DRIVER naming a driver that keeps its answer."""
import os
import subprocess
import sys

import pytest

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, PACKAGE_ROOT)

import plclink  # noqa: E402

ANSWER_128 = bytes(range(128))

# A request the HSL driver answers this late: the call parks in UNITI's
# 30000 ms wait until then.
PARKED_MS = 1000

CONFIG = """\
36 06 => 66 06 00 2A
37 => FF 01
38 => none
3A => 66 3A delay {parked}
3B => empty
39 => {answer}
* => echo
delay 5
trace {trace}
"""


def _required(name):
    value = os.environ.get(name)
    if not value:
        pytest.exit("%s is not set: run these tests through ctest" % name, returncode=2)
    return value


@pytest.fixture(scope="session")
def built():
    library = _required("PLCLINK_LIBRARY")
    return {
        "library": library,
        "simulator": os.path.join(os.path.dirname(library), "libX_UTW2.so"),
        "sticky": _required("PLCLINK_TEST_STICKY_DRIVER"),
    }


@pytest.fixture(scope="session")
def trace(tmp_path_factory, built):
    """The simulator's trace of this process. The simulator reads its
    configuration at the first open of the process, so every test in it
    shares this one, written before."""
    directory = tmp_path_factory.mktemp("plcsim")
    path = directory / "trace.txt"
    config = directory / "plcsim.conf"
    config.write_text(CONFIG.format(answer=ANSWER_128.hex(" "), trace=path, parked=PARKED_MS))
    os.environ["PLCSIM_CONFIG"] = str(config)
    return Trace(path)


class Trace:
    def __init__(self, path):
        self.path = path

    def mark(self):
        return self.path.stat().st_size if self.path.exists() else 0

    def since(self, mark):
        with open(self.path, "rb") as f:
            f.seek(mark)
            return f.read().decode()


@pytest.fixture(autouse=True)
def nothing_left_open():
    yield
    # Whatever a failed test left open, the next one starts closed (also a
    # link closing itself once its cancelled calls end).
    if plclink.Link._open is not None:
        plclink.Link._open.close(10000)


@pytest.fixture
def run_script(tmp_path):
    """Runs an outside Python script that imports plclink, in a process of its own."""

    def run(code, env=None, package=PACKAGE_ROOT):
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("PLCLINK_LIBRARY", "PLCSIM_CONFIG", "PLCLINK_DRIVER", "PLCSIM_TRACE")}
        environment["PYTHONPATH"] = str(package)
        environment["PYTHONDONTWRITEBYTECODE"] = "1"
        environment.update(env or {})
        script = tmp_path / "host.py"
        script.write_text(code)
        return subprocess.run([sys.executable, str(script)], env=environment, cwd=str(tmp_path),
                              capture_output=True, text=True, timeout=60)

    return run
