"""Cases that fork, or that a fault of the store could end, run as a driver
script in a process of their own, so that pytest itself never forks with a
store open and a crash ends only the driver. A driver records what it met in
the dict `seen`, printed as JSON on its last line. Every wait is bounded, and
a driver still running at the deadline is killed with all the processes it
started."""

import json
import os
import signal
import subprocess
import sys
import textwrap

import pytest

from conftest import TESTS_DIR

# Helpers every driver gets, after the names it was given (TESTS_DIR among
# them): the store module as K, `outcome`, `write` (the claims a store
# acknowledged go to `acknowledged`), `open_other` (an open of the directory
# `other`), and a parent-child pipe with `fork`, `receive` and `exit_code`.
HELPERS = """
import gc, json, multiprocessing, os, shutil, signal, subprocess, sys, time
sys.path.insert(0, TESTS_DIR)
import quorix_kova
from conftest import census, claim, claims, elsewhere

K = quorix_kova.KovaStore
WAIT = 60
seen = {}


def outcome(call):
    # What `call` returned, or what it raised as "Type: text" (a closed store
    # raises a BaseException).
    try:
        return repr(call())
    except BaseException as error:
        return f"{type(error).__name__}: {error}"


def fork():
    # Each side keeps only its own end of the pipe, so that a side that dies
    # ends the other's wait at once (EOFError).
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    (child_end if pid else parent_end).close()
    return pid


def receive(connection):
    if not connection.poll(WAIT):
        raise TimeoutError("no message from the other side")
    return connection.recv()


def exit_code(pid):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.02)
    os.kill(pid, signal.SIGKILL)
    raise TimeoutError("the child did not end")


acknowledged = []


def write(kova, prefix, n=10):
    if kova.insert_claims_batch(claims(prefix, n)) == n:
        acknowledged.extend(f"{prefix}{i}" for i in range(n))


def open_other(call, a=None):
    # `call` of the directory `other`: "KovaStore", "open_read_only",
    # "merge_from" (into `a`, or a store at `target`) or "both write" (the
    # other directory's store and `a`, when given, in turns).
    if call == "KovaStore":
        K(other).close()
    elif call == "open_read_only":
        K.open_read_only(other).close()
    elif call == "merge_from":
        return (a or K(target)).merge_from(other)
    else:
        d = K(other)
        for turn in range(10):
            write(d, f"d{turn}-", 1)
            if a is not None:
                write(a, f"a{turn}-", 1)
        d.close()


parent_end, child_end = multiprocessing.Pipe()
"""


def run_driver(body, prelude="", launcher=(), **names):
    """Runs HELPERS, `prelude` and `body` (dedented) with `names` bound, by
    the Python interpreter behind the command `launcher` (such as the
    unshare fixture's) when given; returns the driver's `seen`."""
    names["TESTS_DIR"] = TESTS_DIR
    script = "".join(f"{name} = {value!r}\n" for name, value in names.items())
    script += HELPERS + prelude + textwrap.dedent(body) + "print(json.dumps(seen))\n"
    driver = subprocess.Popen([*launcher, sys.executable, "-c", script], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = driver.communicate(timeout=240)
    except subprocess.TimeoutExpired:
        os.killpg(driver.pid, signal.SIGKILL)
        out, err = driver.communicate()
        pytest.fail(f"the driver hung; it printed:\n{out}\n{err}")
    assert driver.returncode == 0, err
    return json.loads(out.splitlines()[-1])
