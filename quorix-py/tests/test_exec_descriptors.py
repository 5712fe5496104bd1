"""A program started by a process with an open store gets no descriptor of
the store's files. A descriptor of lock.mdb held by that program would hold
the store's locks as long as it runs, and closing it would drop them; one of
data.mdb keeps the file the program never asked for. compact() puts a new
data.mdb in place, and its descriptor is no more inherited than the first.

posix_spawn keeps every descriptor that is not close-on-exec, as exec after a
plain fork does; subprocess would close them for us and hide a leak."""

import json
import os
import signal
import sys
import time

from conftest import Provenance, claim, claims

# Run as the spawned program: argv[1] maps a name to the device and inode of
# a file; writes to argv[2] the names of those its descriptors refer to.
LIST_DESCRIPTORS = """
import json, os, sys
watched = json.loads(sys.argv[1])
held = set()
for fd in os.listdir("/proc/self/fd"):
    try:
        held_file = os.stat(f"/proc/self/fd/{fd}")
    except OSError:
        continue
    held.update(name for name, identity in watched.items()
                if [held_file.st_dev, held_file.st_ino] == identity)
with open(sys.argv[2], "w") as out:
    json.dump(sorted(held), out)
"""


def identity(path):
    status = os.stat(path)
    return [status.st_dev, status.st_ino]


def descriptors_of_a_spawned_program(watched, out):
    pid = os.posix_spawn(sys.executable,
                         [sys.executable, "-c", LIST_DESCRIPTORS, json.dumps(watched), str(out)],
                         os.environ)
    deadline = time.monotonic() + 60
    while not os.waitpid(pid, os.WNOHANG)[0]:
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            raise TimeoutError("the spawned program did not end")
        time.sleep(0.02)
    with open(out) as listed:
        return json.load(listed)


def test_a_spawned_program_holds_no_descriptor_of_the_store_before_or_after_compact(
        store, db_path, tmp_path):
    store.insert_claims_batch(claims("kept", 20))
    store.insert_claims_batch([claim(f"bulk{i}", provenance=Provenance(source_id="bulk"))
                               for i in range(2000)])
    data, lock = os.path.join(db_path, "data.mdb"), os.path.join(db_path, "lock.mdb")
    watched = {"data.mdb": identity(data), "lock.mdb": identity(lock)}
    assert descriptors_of_a_spawned_program(watched, tmp_path / "before") == []

    assert store.purge_source("bulk") == 2000
    assert store.compact() is True
    watched["compacted data.mdb"] = identity(data)
    assert watched["compacted data.mdb"] != watched["data.mdb"]
    assert descriptors_of_a_spawned_program(watched, tmp_path / "after") == []
    assert store.count_claims() == 20
