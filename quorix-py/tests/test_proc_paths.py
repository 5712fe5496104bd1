"""A path names the directory the kernel reaches by it. Through
/proc/<pid>/root, a store is the one that process sees in its own mount
namespace, however the path reaches there: a symbolic link, a descriptor
opened through it, a working directory inside it. Other names of a store
this process has open join that store."""

import os
import subprocess

import pytest

import quorix_kova
from conftest import census, claim, opened_with, outcome
from drivers import run_driver

K = quorix_kova.KovaStore
DIFFERENT_OPTIONS = "an environment is already opened with different options"


@pytest.fixture
def seen_elsewhere(unshare, tmp_path):
    """A store S of 100 claims (mine0..mine99), V, and `through`, the path
    /proc/<pid>/root/V of a process that sees S at V in its private mount
    namespace; here V is an empty directory. There a tmpfs covers the
    directory holding S, so that V is the only name that namespace has for
    the store: a working directory's path, rebuilt from its entries, names V,
    which here holds nothing."""
    hidden, v = tmp_path / "hidden", tmp_path / "v"
    store = hidden / "store"
    opened_with(store, "mine", 100).close()
    v.mkdir()
    holder = subprocess.Popen(
        [*unshare, "sh", "-c",
         'mount --bind "$1" "$2" && mount -t tmpfs none "$3" && echo ready && exec sleep 600',
         "sh", store, v, hidden],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        if holder.stdout.readline() != "ready\n":
            pytest.fail("the other namespace was not set up: " + holder.stderr.read())
        yield store, v, f"/proc/{holder.pid}/root{v}"
    finally:
        holder.kill()
        holder.communicate()


# How the driver names the store; each sets `path`. Only the first starts
# with /proc/: the others reach it by what the kernel resolves.
NAMINGS = {
    "proc root": "path = through",
    "symbolic link": "path = link\nos.symlink(through, link)",
    "dev fd": "path = f'/dev/fd/{os.open(through, os.O_PATH | os.O_DIRECTORY)}'",
    "working directory": "os.chdir(through)\npath = '.'",
}

# What the driver does with the store at `path`, what it should see, and
# how many claims it adds to the store.
CALLS = {
    "KovaStore": ("""
        store = K(path)
        seen["counted"] = store.count_claims()
        seen["inserted"] = store.insert_claims_batch(claims("late", 10))
        store.close()
    """, {"counted": 100, "inserted": 10}, 10),
    "open_read_only": ("""
        seen["counted"] = outcome(lambda: K.open_read_only(path).count_claims())
    """, {"counted": "100"}, 0),
    "merge_from": ("""
        target = K(target_path)
        seen["merged"] = outcome(lambda: target.merge_from(path))
        target.close()
    """, {"merged": "100"}, 0),
}


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("naming", NAMINGS)
def test_a_path_through_another_mount_namespace_opens_the_store_seen_there(
        seen_elsewhere, tmp_path, naming, call):
    store, v, through = seen_elsewhere
    target = tmp_path / "target"
    body, expected, late = CALLS[call]
    seen = run_driver(body, prelude=NAMINGS[naming] + "\n", through=through,
                      link=str(tmp_path / "link"), target_path=str(target))
    assert seen == expected
    assert census(store, "mine99", "late9") == {
        "count": 100 + late, "found": ["mine99", "late9"] if late else ["mine99"]}
    if call == "merge_from":
        assert census(target, "mine0", "mine99") == {"count": 100,
                                                     "found": ["mine0", "mine99"]}
    assert os.listdir(v) == []


@pytest.mark.parametrize("alias", [
    "/proc/self/fd/{fd}",
    "/dev/fd/{fd}",
    "/proc/self/cwd/store",
    "/proc/{pid}/root{store}",
    "{store}/x/..",
    "{linked_parent}/store",
    "{store}/.",
])
def test_another_name_of_an_open_store_joins_it(tmp_path, monkeypatch, alias):
    store = tmp_path / "store"
    a = opened_with(store, "mine", 100)
    (store / "x").mkdir()
    (tmp_path / "linked").symlink_to(tmp_path)
    monkeypatch.chdir(tmp_path)
    fd = os.open(store, os.O_PATH | os.O_DIRECTORY)
    try:
        path = alias.format(fd=fd, pid=os.getpid(), store=store,
                            linked_parent=tmp_path / "linked")
        b = K(path)
        assert b.insert_claim(claim("via-alias")) is True
        assert a.get_claim("via-alias")["claim_id"] == "via-alias"
        assert b.count_claims() == 101
        assert outcome(lambda: K.open_read_only(path)) == \
            "ProvenanceError: open read-only LMDB: " + DIFFERENT_OPTIONS
        assert outcome(lambda: a.merge_from(path)) == \
            "ProvenanceError: open source LMDB: " + DIFFERENT_OPTIONS
        b.close()
        a.close()
    finally:
        os.close(fd)


def test_a_refusal_sends_the_user_to_no_path_that_leads_elsewhere_here(seen_elsewhere, tmp_path):
    # The kernel names the store's directory by its path in the other
    # namespace; here that path is the empty V, where an open would make a
    # new store.
    store, v, through = seen_elsewhere
    linking = tmp_path / "linking"
    linking.mkdir()
    os.symlink(f"{through}/data.mdb", linking / "data.mdb")
    with K(through):
        with pytest.raises(ValueError) as raised:
            K(str(linking))
    assert str(raised.value) == (
        f"ProvenanceError: open LMDB environment: data.mdb is a symbolic link (to {through}/"
        "data.mdb) to a file of the store this process has open in another directory; a "
        "store's files must have one name each: open the store through that directory")
    assert os.listdir(v) == []
