"""A full file system makes an open of a store fail with an error, never
kill the process. LMDB maps lock.mdb and writes its reader slots through
the map, so a page of it the file system cannot give ends the process with
SIGBUS; the store allocates lock.mdb's blocks before LMDB opens it, and on
ENOSPC refuses the open with the file system's text, leaving data.mdb byte
for byte and lock.mdb's size as they were. A store that has its blocks
opens on a full disk and serves as many reading threads as it has slots.

Each full-disk case runs as a driver script (drivers.py) in a private mount
namespace, on a small tmpfs filled with a file of zeros until ENOSPC: the
calls are tried on the full disk, then again after the zeros are removed.
A copy's first open is also tried on a small XFS across the free space
where fallocate may be refused for blocks the file already has: it opens
the copy, or refuses and leaves no lock.mdb named. Beside it: a lock.mdb
another program holds open keeps its size, and compaction in a loop never
makes another process's open fail."""

import importlib.util
import os
import shutil

import pytest

from drivers import run_driver

WRITTEN = 20  # the claims each laid-out store holds
NO_SPACE = "No space left on device"
REFUSED = {
    "KovaStore": f"ValueError: ProvenanceError: open LMDB environment: {NO_SPACE}",
    "open_read_only": f"RuntimeError: ProvenanceError: open read-only LMDB: {NO_SPACE}",
    "merge_from": f"RuntimeError: ProvenanceError: open source LMDB: {NO_SPACE}",
}
IN_USE = "RuntimeError: ProvenanceError: database in use"
needs_lmdb = pytest.mark.skipif(importlib.util.find_spec("lmdb") is None,
                                reason="python3-lmdb is not installed")

# Each call gets a directory of its own, `disk`/call, laid out while the disk
# has space; the disk is then filled and each call tried by `threads`
# threads, each with its own object, holding their reader slots at once; the
# zeros are removed and each call tried again.
FULL_DISK = """
import collections, errno, itertools, threading
from conftest import digest

OPENS = {"KovaStore": K, "open_read_only": K.open_read_only}
WRITTEN_IDS = [f"c{i}" for i in range(WRITTEN)]
zeros = os.path.join(disk, "zeros")
target_numbers = itertools.count()


def lay_out(directory):
    if layout == "new":
        os.mkdir(directory)
        return
    kova = K(directory)
    assert kova.insert_claims_batch(claims("c", WRITTEN)) == WRITTEN
    kova.close()
    lock = os.path.join(directory, "lock.mdb")
    if layout == "data only":
        os.remove(lock)
    elif layout == "8 readers":
        import lmdb
        os.remove(lock)
        lmdb.open(directory, max_readers=8).close()
    elif layout == "first page only":
        # As a store made before its open allocated lock.mdb: LMDB had
        # written only the first page of the table.
        with open(lock, "rb") as made:
            first_page = made.read(4096)
            size = os.fstat(made.fileno()).st_size
        os.remove(lock)
        with open(lock, "wb") as sparse:
            sparse.write(first_page)
            sparse.truncate(size)


def files(directory):
    # data.mdb's digest and lock.mdb's size, None for a file that is missing.
    def read(name, how):
        try:
            return how(os.path.join(directory, name))
        except FileNotFoundError:
            return None
    return [read("data.mdb", digest),
            read("lock.mdb", os.path.getsize)]


def fill():
    # Zeros until the file system has no block left; returns the blocks left.
    fd = os.open(zeros, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while True:
            os.write(fd, bytes(1 << 20))
    except OSError as error:
        if error.errno != errno.ENOSPC:
            raise
    finally:
        os.close(fd)
    return os.statvfs(disk).f_bavail


def merge_into_new_target(directory):
    target = K(os.path.join(targets, str(next(target_numbers))))
    try:
        return target.merge_from(directory)
    finally:
        target.close()


def tried(call, directory, threads):
    # What the threads met, counted: (claims counted, written ids not found)
    # or the error; for merge_from, the claims merged into a new store on
    # another disk.
    if call == "merge_from":
        return {outcome(lambda: merge_into_new_target(directory)): 1}
    together = threading.Barrier(threads, timeout=WAIT)
    met = []

    def reader():
        opened = []

        def read():
            opened.append(OPENS[call](directory))
            kova = opened[0]
            return kova.count_claims(), [i for i in written if kova.get_claim(i) is None]

        met.append(outcome(read))
        try:
            together.wait()
        finally:
            for kova in opened:
                kova.close()

    readers = [threading.Thread(target=reader, daemon=True) for _ in range(threads)]
    for thread in readers:
        thread.start()
    deadline = time.monotonic() + WAIT
    for thread in readers:
        thread.join(max(0, deadline - time.monotonic()))
    return dict(collections.Counter(met))


written = [] if layout == "new" else WRITTEN_IDS
os.makedirs(disk)
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", disk], check=True, timeout=WAIT)
directories = {call: os.path.join(disk, call) for call in calls}
for directory in directories.values():
    lay_out(directory)
before = {call: files(directory) for call, directory in directories.items()}
seen["blocks left"] = fill()
seen["full"] = {call: tried(call, directories[call], threads) for call, threads in calls.items()}
seen["files"] = {call: [before[call], files(directory)] for call, directory in directories.items()}
os.remove(zeros)
seen["freed"] = {call: tried(call, directories[call], threads) for call, threads in calls.items()}
"""


def left_as_it_was(before, after):
    """data.mdb byte for byte as before, and lock.mdb of the same size, or
    an empty one where there was none."""
    (data_before, lock_before), (data_after, lock_after) = before, after
    return data_after == data_before and (
        lock_after == lock_before or (lock_before is None and lock_after == 0))


@pytest.mark.parametrize("layout, calls, ways", [
    pytest.param("new", {"KovaStore": 1}, ["refused"], id="new directory"),
    pytest.param("data only", {"KovaStore": 1, "open_read_only": 1, "merge_from": 1},
                 ["refused"], id="data.mdb without lock.mdb"),
    pytest.param("made with space", {"KovaStore": 200, "open_read_only": 200, "merge_from": 1},
                 ["served"], id="store made with space, 200 threads"),
    pytest.param("8 readers", {"KovaStore": 100}, ["refused", "served"], marks=needs_lmdb,
                 id="lock.mdb of another program for 8 readers"),
    pytest.param("first page only", {"KovaStore": 100}, ["refused", "served"],
                 id="lock.mdb with its first page only"),
])
def test_a_full_disk_refuses_an_open_or_serves_it_and_space_freed_serves_all(
        unshare, tmp_path, layout, calls, ways):
    seen = run_driver(FULL_DISK, launcher=unshare, layout=layout, calls=calls,
                      WRITTEN=WRITTEN, disk=str(tmp_path / "disk"),
                      targets=str(tmp_path / "targets"))
    assert seen["blocks left"] == 0
    claims_there = 0 if layout == "new" else WRITTEN
    for call, threads in calls.items():
        served = {(str(claims_there) if call == "merge_from" else f"({claims_there}, [])"): threads}
        refused = {REFUSED[call]: threads}
        assert seen["full"][call] in [{"refused": refused, "served": served}[way] for way in ways]
        if seen["full"][call] == refused:
            assert left_as_it_was(*seen["files"][call]), call
        assert seen["freed"][call] == served


# A copy's data.mdb (its store made elsewhere, lock.mdb left behind) on a
# small XFS mounted from a file, and a filler file grown or cut so that the
# free space steps from START_KIB down to 0 (or as low as the filler's
# fallocate gets: XFS keeps it some blocks short); at each step the copy's
# first open, in a child of its own, and the free space before it and the
# files after it. A lock.mdb made by an open that went through is removed once the
# child has ended, so each step is a first open.
COPY_ON_XFS = """
import errno
from conftest import digest

WRITTEN_IDS = [f"c{i}" for i in range(WRITTEN)]
made = os.path.join(disk, "made")
kova = K(made)
kova.insert_claims_batch(claims("c", WRITTEN))
kova.close()
image = os.path.join(disk, "xfs.img")
mnt = os.path.join(disk, "mnt")
os.mkdir(mnt)


def free():
    status = os.statvfs(mnt)
    return status.f_bavail * status.f_frsize


def leave_free(filler, target):
    # Grows or cuts the filler until `target` bytes are free, or as near as
    # XFS lets a fallocate go (its reservation for the call stops it short).
    for _ in range(20):
        left, size = free(), os.fstat(filler).st_size
        if left == target:
            break
        if left < target:
            os.ftruncate(filler, max(0, size - (target - left)))
            continue
        try:
            os.posix_fallocate(filler, size, left - target)
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
            break
    return free()


def first_open(directory):
    # In a child, so that a signal ends only that child; what it met, or
    # the status it ended with.
    reading, writing = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(reading)

        def read():
            kova = K(directory)
            try:
                return kova.count_claims(), [i for i in WRITTEN_IDS if kova.get_claim(i) is None]
            finally:
                kova.close()

        os.write(writing, outcome(read).encode())
        os._exit(0)
    os.close(writing)
    with os.fdopen(reading) as pipe:
        met = pipe.read()
    ended = exit_code(pid)
    return met if ended == 0 else f"ended with {ended}"


def sweep(copy):
    shutil.copyfile(os.path.join(made, "data.mdb"), os.path.join(copy, "data.mdb"))
    data = digest(os.path.join(copy, "data.mdb"))
    filler = os.open(os.path.join(mnt, "filler"), os.O_RDWR | os.O_CREAT, 0o600)
    steps = []
    try:
        for target in range(START_KIB << 10, -1, -4096):
            left = leave_free(filler, target)
            met = first_open(copy)
            files = sorted(os.listdir(copy))
            steps.append([left >> 10, met, files,
                          digest(os.path.join(copy, "data.mdb")) == data])
            if "lock.mdb" in files:
                os.remove(os.path.join(copy, "lock.mdb"))
    finally:
        os.close(filler)
    return steps


# The loop device goes with the unmount (mount -o loop clears it), and the
# mount with this driver's mount namespace if it is killed before.
try:
    with open(image, "wb") as file:
        file.truncate(300 << 20)  # the least mkfs.xfs takes
    subprocess.run(["mkfs.xfs", "-q", image], check=True, capture_output=True, timeout=WAIT)
    mounted = subprocess.run(["mount", "-o", "loop", image, mnt], capture_output=True,
                             text=True, timeout=WAIT)
    if mounted.returncode != 0:
        seen["no mount"] = mounted.stderr.strip()
    else:
        try:
            os.mkdir(os.path.join(mnt, "copy"))
            seen["steps"] = sweep(os.path.join(mnt, "copy"))
        finally:
            subprocess.run(["umount", mnt], check=True, timeout=WAIT)
finally:
    os.remove(image)
"""


def test_a_copys_first_open_on_a_nearly_full_xfs_opens_it_or_leaves_nothing_named(
        unshare, tmp_path):
    # XFS may refuse a fallocate for lack of space even where every block of
    # the range is allocated: an open that allocated its new lock.mdb before
    # naming it must not ask again once it is named, or a refusal leaves it.
    if os.geteuid() != 0:
        pytest.skip("a loop mount of XFS needs root")
    if shutil.which("mkfs.xfs") is None:
        pytest.skip("mkfs.xfs is not installed (xfsprogs)")
    seen = run_driver(COPY_ON_XFS, launcher=unshare, WRITTEN=WRITTEN, START_KIB=200,
                      disk=str(tmp_path))
    if "no mount" in seen:
        pytest.skip(f"no loop mount of XFS here: {seen['no mount']}")
    served, refused = f"({WRITTEN}, [])", REFUSED["KovaStore"]
    ways = [[served, ["data.mdb", "lock.mdb"], True], [refused, ["data.mdb"], True]]
    assert [f"{free_kib} KiB free: {rest}" for free_kib, *rest in seen["steps"]
            if rest not in ways] == []
    # The sweep crossed the free space where XFS refused an allocated range
    # (seen from 84 down to 52 KiB), from opens that went through to opens
    # refused.
    free = [free_kib for free_kib, *_ in seen["steps"]]
    assert min(free) <= 52 and max(free) >= 84
    assert {served, refused} <= {met for _, met, *_ in seen["steps"]}


LMDB_BESIDE = """
import lmdb

first = K(store)
write(first, "s")
first.close()
lock = os.path.join(store, "lock.mdb")
os.remove(lock)
env = lmdb.open(store, max_readers=8, max_dbs=1)
seen["lock.mdb made"] = os.path.getsize(lock)
seen["their count"] = elsewhere(store, "make")
seen["stale readers"] = env.reader_check()
beside = env.open_db(b"beside")
with env.begin(write=True) as txn:
    txn.put(b"key", b"value", db=beside)
with env.begin(db=beside) as txn:
    seen["read"] = txn.get(b"key").decode()
seen["census"] = census(store, *acknowledged, "theirs0", "theirs4")
seen["lock.mdb after"] = os.path.getsize(lock)
env.close()
"""


@needs_lmdb
def test_a_lock_table_another_program_holds_keeps_its_size_and_serves_both(tmp_path):
    eight_readers = (8 - 1) * 64 + 192
    seen = run_driver(LMDB_BESIDE, store=str(tmp_path / "S"))
    mine = [f"s{i}" for i in range(10)]
    assert seen == {
        "lock.mdb made": eight_readers, "their count": "15", "stale readers": 0, "read": "value",
        "census": {"count": 15, "found": [*mine, "theirs0", "theirs4"]},
        "lock.mdb after": eight_readers,
    }


# The parent compacts in a loop while its child opens, counts and closes in
# a loop, both until the same deadline; no store is open at the fork.
COMPACT_WHILE_OPENING = """
import collections
from conftest import pages_to_free

kova = K(store)
write(kova, "keep")
assert pages_to_free(kova) == 2000
kova.close()
deadline = time.monotonic() + SECONDS
pid = fork()
if pid == 0:
    opened = collections.Counter()

    def open_and_count():
        other = K(store)
        try:
            return other.count_claims()
        finally:
            other.close()

    while time.monotonic() < deadline:
        opened[outcome(open_and_count)] += 1
    child_end.send(sorted(opened))
    os._exit(0)
kova = K(store)
compacted = collections.Counter()
while time.monotonic() < deadline:
    compacted[outcome(kova.compact)] += 1
kova.close()
seen["opens"] = receive(parent_end)
seen["child exit"] = exit_code(pid)
seen["compactions"] = sorted(compacted)
seen["census"] = census(store, *acknowledged)
"""


def test_opens_beside_compaction_in_a_loop_only_wait(tmp_path):
    seen = run_driver(COMPACT_WHILE_OPENING, store=str(tmp_path / "S"), SECONDS=2)
    assert seen["opens"] == ["10"]
    assert seen["child exit"] == 0
    assert set(seen["compactions"]) <= {"True", "False", IN_USE}
    assert seen["census"] == {"count": 10, "found": [f"keep{i}" for i in range(10)]}
