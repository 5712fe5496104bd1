"""One store directory reached through a second path, a bind mount, is one
store in this process: an open through the mount shares the open store or
is refused just as an open of the store's own path would be, and closing
either keeps the store locked against other processes.

Each case runs in a child process of a private mount namespace (the mount
ends with it): the child bind-mounts the store on `mount`, opens `a` on the
store's own path with 100 claims in it, runs the case's body and prints
what the body recorded in `seen`."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))

DIFFERENT_OPTIONS = "an environment is already opened with different options"

PRELUDE = """
import json, subprocess, sys
sys.path.insert(0, TESTS_DIR)
import quorix_kova
from conftest import claim

K = quorix_kova.KovaStore
ELSEWHERE = '''
import sys, quorix_kova
store = quorix_kova.KovaStore(sys.argv[2])
try:
    print(getattr(store, sys.argv[1])())
except RuntimeError as error:
    print(error)
'''


def elsewhere(method):
    # `method` of the store called by another process, through the store's own path.
    done = subprocess.run([sys.executable, "-c", ELSEWHERE, method, store],
                          capture_output=True, text=True, check=True)
    return done.stdout.strip()


def outcome(call):
    try:
        return repr(call())
    except RuntimeError as error:
        return str(error)


subprocess.run(["mount", "--bind", store, mount], check=True)
if read_only_mount:
    subprocess.run(["mount", "-o", "remount,bind,ro", mount], check=True)
a = K(store)
a.insert_claims_batch([claim(f"c{i}") for i in range(100)])
seen = {}
"""


@pytest.fixture
def run(unshare, tmp_path):
    def run_case(body, read_only_mount=False, **names):
        store, mount = tmp_path / "store", tmp_path / "mount"
        store.mkdir()
        mount.mkdir()
        names.update(TESTS_DIR=TESTS_DIR, store=str(store), mount=str(mount),
                     read_only_mount=read_only_mount)
        script = "".join(f"{name} = {value!r}\n" for name, value in names.items())
        script += PRELUDE + textwrap.dedent(body) + "print(json.dumps(seen))\n"
        done = subprocess.run([*unshare, sys.executable, "-c", script],
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.splitlines()[-1])
    return run_case


@pytest.mark.parametrize("mount_closes_first", [True, False])
def test_closing_either_path_keeps_the_store_locked_and_its_writes(run, mount_closes_first):
    seen = run("""
        b = K(mount)
        first, second = (b, a) if mount_closes_first else (a, b)
        first.close()
        seen["compact elsewhere"] = elsewhere("compact")
        seen["inserted"] = second.insert_claims_batch([claim(f"n{i}") for i in range(10)])
        seen["counted"] = second.count_claims()
        second.close()
        seen["counted afresh"] = elsewhere("count_claims")
    """, mount_closes_first=mount_closes_first)
    assert seen == {"compact elsewhere": "ProvenanceError: database in use",
                    "inserted": 10, "counted": 110, "counted afresh": "110"}


@pytest.mark.parametrize("call, refusal", [
    ("K.open_read_only(mount)", "ProvenanceError: open read-only LMDB: " + DIFFERENT_OPTIONS),
    ("a.merge_from(mount)", "ProvenanceError: open source LMDB: " + DIFFERENT_OPTIONS),
])
def test_other_options_through_the_mount_are_refused(run, call, refusal):
    seen = run("""
        seen["outcome"] = outcome(lambda: eval(call))
        seen["counted"] = a.count_claims()
        a.close()
        seen["counted afresh"] = elsewhere("count_claims")
    """, call=call)
    assert seen == {"outcome": refusal, "counted": 100, "counted afresh": "100"}


def test_a_normal_open_through_a_read_only_mount_shares_the_open_store(run):
    seen = run("""
        b = K(mount)
        seen["inserted"] = b.insert_claim(claim("via-mount"))
        seen["read back"] = a.get_claim("via-mount")["claim_id"]
        b.close()
        seen["compact elsewhere"] = elsewhere("compact")
        a.close()
        seen["counted afresh"] = elsewhere("count_claims")
    """, read_only_mount=True)
    assert seen == {"inserted": True, "read back": "via-mount",
                    "compact elsewhere": "ProvenanceError: database in use",
                    "counted afresh": "101"}


def test_compact_after_a_lazy_unmount_works_on_the_store(run):
    seen = run("""
        import os
        a.close()
        m = K(mount)   # the store is first opened through the mount
        b = K(store)
        b.insert_claims_batch([claim(f"b{i}") for i in range(10)])
        m.close()
        subprocess.run(["umount", "-l", mount], check=True)
        seen["compacted"] = outcome(b.compact)
        seen["counted"] = b.count_claims()
        seen["inserted"] = b.insert_claims_batch([claim(f"late{i}") for i in range(10)])
        b.close()
        seen["mount point"] = os.listdir(mount)
        seen["counted afresh"] = elsewhere("count_claims")
    """)
    assert seen == {"compacted": "True", "counted": 110, "inserted": 10,
                    "mount point": [], "counted afresh": "120"}


def test_without_proc_stores_are_refused_and_compact_leaves_the_store_open(run):
    seen = run("""
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        assert libc.mount(b"none", b"/proc", b"tmpfs", 0, None) == 0
        seen["compacted"] = outcome(a.compact)
        seen["counted"] = a.count_claims()
        try:
            K(store + "-new")
        except ValueError as error:
            seen["new store"] = str(error)
        seen["inserted"] = a.insert_claims_batch([claim(f"late{i}") for i in range(10)])
        a.close()
        assert libc.umount2(b"/proc", 0) == 0
        seen["counted afresh"] = elsewhere("count_claims")
    """)
    no_proc = "the store directory cannot be reached through /proc/self/fd (is /proc mounted?)"
    assert seen == {"compacted": "ProvenanceError: compact open: " + no_proc, "counted": 100,
                    "new store": "ProvenanceError: open LMDB environment: " + no_proc,
                    "inserted": 10, "counted afresh": "110"}
