"""A single file of a store bind-mounted into another directory is a second
name of that file which neither a link count nor a symbolic link shows; only
the kernel's word that the name is the root of a mount tells of it. Opened
as a store of its own, a mounted lock.mdb puts the store's lock table and
transaction counter in front of another data file, whose claims are lost,
and a mounted data.mdb gets a second lock table, behind which two writers
no longer exclude each other. So an open of such a directory is refused
before anything is opened or made. The process that has the store open is
told instead that the file is one of that store, which says where to open
it. The store's whole directory mounted elsewhere is the store itself, and
opens as such.

Each case runs as a driver script (drivers.py) in a private mount namespace,
where its mounts live and end with it. The store S, closed with 100 claims,
is laid out in another directory O; a child, A, opens S and writes 10 claims
three times, and after each of A's writes the driver, B, opens O: as a store
it writes to, read-only, and as the source of a merge. A census in a fresh
process of the namespace ends every case."""

import ctypes
import sys

import pytest

from drivers import run_driver

STATX_ATTR_MOUNT_ROOT = 0x2000
ATTRIBUTES_MASK_AT = 56  # the offset of stx_attributes_mask in struct statx


def mount_roots_reported():
    """Whether statx tells the root of a mount here, as it does of "/": not
    before Linux 5.8, nor where a seccomp profile refuses statx. Without it
    nothing can refuse a mounted file."""
    libc = ctypes.CDLL(None, use_errno=True)
    buffer = ctypes.create_string_buffer(256)
    statx = getattr(libc, "statx", None)
    if statx is None or statx(-100, b"/", 0, 1, buffer) != 0:  # AT_FDCWD, STATX_TYPE
        return False
    mask = int.from_bytes(buffer.raw[ATTRIBUTES_MASK_AT:ATTRIBUTES_MASK_AT + 8], sys.byteorder)
    return bool(mask & STATX_ATTR_MOUNT_ROOT)


pytestmark = pytest.mark.skipif(not mount_roots_reported(),
                                reason="statx does not tell the root of a mount here")

ONE_NAME = "a store's files must have one name each"
CALLS = ["both write", "open_read_only", "merge_from"]
OPEN_PREFIX = {
    "both write": "ValueError: ProvenanceError: open LMDB environment: ",
    "open_read_only": "RuntimeError: ProvenanceError: open read-only LMDB: ",
    "merge_from": "RuntimeError: ProvenanceError: open source LMDB: ",
}

DRIVER = """
def mount(source, target):
    subprocess.run(["mount", "--bind", source, target], check=True, timeout=WAIT)


def lay_out():
    # O made of the closed store: H, a copy (cp -a) with the store's lock.mdb
    # mounted on its own; D, the store's data.mdb mounted on an empty file;
    # D-sym, a symbolic link to such a file in O-file; M, the store's
    # directory mounted.
    if layout == "H":
        subprocess.run(["cp", "-a", store, other], check=True, timeout=WAIT)
        mount(os.path.join(store, "lock.mdb"), os.path.join(other, "lock.mdb"))
        return
    os.mkdir(other)
    if layout == "M":
        mount(store, other)
        return
    mounted = other
    if layout == "D-sym":
        mounted = other + "-file"
        os.mkdir(mounted)
        os.symlink(os.path.join(mounted, "data.mdb"), os.path.join(other, "data.mdb"))
    open(os.path.join(mounted, "data.mdb"), "wb").close()
    mount(os.path.join(store, "data.mdb"), os.path.join(mounted, "data.mdb"))


first = K(store)
write(first, "s", 100)
first.close()
lay_out()
pid = fork()
if pid == 0:
    a = K(store)
    report = {"own open": outcome(lambda: K(other).close())}
    for turn in range(3):
        write(a, f"a{turn}-")
        child_end.send("written")
        receive(child_end)
    a.close()
    report["acknowledged"] = acknowledged
    child_end.send(report)
    sys.exit(0)
for call in CALLS:
    receive(parent_end)
    seen[call] = outcome(lambda: open_other(call))
    parent_end.send("go on")
report = receive(parent_end)
seen["own open"] = report["own open"]
seen["child exit"] = exit_code(pid)
seen["names"] = sorted(os.listdir(other))

# Both processes start from the 100 claims of S. What B wrote went to H's
# own data file, or to the store's.
if layout == "H":
    seen["acknowledged"] = {"S": report["acknowledged"], "O": acknowledged}
    subprocess.run(["umount", os.path.join(other, "lock.mdb")], check=True, timeout=WAIT)
else:
    in_store = report["acknowledged"] + acknowledged[100:]
    seen["acknowledged"] = {"S": in_store, "O": in_store} if layout == "M" else {"S": in_store}
paths = {"S": store, "O": other}
seen["census"] = {name: census(paths[name], *ids) for name, ids in seen["acknowledged"].items()}
"""


@pytest.fixture
def run(unshare, tmp_path):
    def run_case(layout):
        return run_driver(DRIVER, launcher=unshare, layout=layout, CALLS=CALLS,
                          store=str(tmp_path / "S"), other=str(tmp_path / "O"),
                          target=str(tmp_path / "T"))
    return run_case


def ids(prefix, n, suffix=""):
    return [f"{prefix}{i}{suffix}" for i in range(n)]


A_WROTE = ids("s", 100) + ids("a0-", 10) + ids("a1-", 10) + ids("a2-", 10)


def found(acknowledged):
    return {name: {"count": len(claim_ids), "found": claim_ids}
            for name, claim_ids in acknowledged.items()}


# The file O names, as a refusal in B says it and as one in A does.
@pytest.mark.parametrize("layout, mounted, open_in_a, names", [
    pytest.param("H", "lock.mdb", "lock.mdb is a file", ["data.mdb", "lock.mdb"], id="H"),
    pytest.param("D", "data.mdb", "data.mdb is a file", ["data.mdb"], id="D"),
    pytest.param("D-sym", "data.mdb is a symbolic link (to {other}-file/data.mdb) to a file that",
                 "data.mdb is a symbolic link (to {other}-file/data.mdb) to a file", ["data.mdb"],
                 id="D-sym"),
])
def test_a_mounted_file_of_an_open_store_is_refused_and_no_claim_is_lost(
        run, tmp_path, layout, mounted, open_in_a, names):
    seen = run(layout)
    store, other = tmp_path / "S", tmp_path / "O"
    refusal = (mounted.format(other=other) + " is a mount point (a file mounted from elsewhere); "
               f"{ONE_NAME}: mount the store's directory instead of its files")
    acknowledged = {"S": A_WROTE, "O": ids("s", 100)} if layout == "H" else {"S": A_WROTE}
    assert seen == {
        **{call: OPEN_PREFIX[call] + refusal for call in CALLS},
        "own open": OPEN_PREFIX["both write"] + open_in_a.format(other=other)
                    + f" of the store this process has open in {store}; {ONE_NAME}: "
                    f"open the store through {store}",
        "child exit": 0,
        "names": names,
        "acknowledged": acknowledged,
        "census": found(acknowledged),
    }


def test_the_stores_directory_mounted_elsewhere_is_the_store(run):
    seen = run("M")
    acknowledged = A_WROTE + ids("d", 10, "-0")
    assert seen == {
        "both write": "None", "open_read_only": "None", "merge_from": "140",
        "own open": "None", "child exit": 0, "names": ["data.mdb", "lock.mdb"],
        "acknowledged": {"S": acknowledged, "O": acknowledged},
        "census": found({"S": acknowledged, "O": acknowledged}),
    }
