"""Who may open a store after another user touched it. compact() gives the
compacted data.mdb the old one's owner, group and permission bits, and where
this process may not give them (not root, nor the owner in the file's group)
refuses before it writes or replaces anything. A lock.mdb that an open makes
beside an existing data.mdb takes its bits, and its owner and group as far
as the process may give them. A new store's files are 0600 under any umask.

Each user's part runs as a driver (drivers.py) under that user's ids, so that
pytest itself keeps its own; the stores live under a directory every user
may reach."""

import collections
import os
import shutil
import stat
import sys
import tempfile

import pytest

from drivers import run_driver

User = collections.namedtuple("User", "uid gid groups")
G, H, ALIEN = 40010, 40011, 40020
ROOT = User(0, 0, ())
OWNER = User(40001, H, (G,))     # U: the store's owner, a member of G
MEMBER = User(40002, 40012, (G,))  # M: a member of G, not of H

# Where U makes the store: the directory's group and mode, then the group and
# mode an administrator gives the store's files.
LAYOUTS = {
    "own": (H, 0o700, H, 0o600),
    "group": (G, 0o2770, G, 0o660),
    "open to all": (H, 0o777, H, 0o666),
    "alien group": (H, 0o700, ALIEN, 0o600),
}

# Takes the driver's ids, then runs the rest of its arguments as its program.
BECOME = """
import os, sys
uid, gid = map(int, sys.argv[1:3])
os.setgroups([int(g) for g in sys.argv[3].split(",") if g])
os.setgid(gid)
os.setuid(uid)
os.execv(sys.argv[4], sys.argv[4:])
"""

# A driver's `action` on the store at `store`; the claims it writes are named
# after `tag`, and `expected` are the ids every open must find.
PRELUDE = """
from conftest import digest, pages_to_free

data_file = os.path.join(store, "data.mdb")


def make():
    kova = K(store)
    write(kova, tag, 100)
    seen["purged"] = pages_to_free(kova)
    kova.close()


def compact():
    kova = K(store)
    write(kova, tag)
    before = digest(data_file)
    seen["compact"] = outcome(kova.compact)
    seen["data.mdb kept"] = digest(data_file) == before
    kova.close()


def first_open():
    (K.open_read_only if how == "open_read_only" else K)(store).close()


def use():
    # Both opens, and a write: each must find every claim acknowledged so far.
    reader = K.open_read_only(store)
    seen["missing"] = [i for i in expected if reader.get_claim(i) is None]
    reader.close()
    kova = K(store)
    write(kova, tag)
    seen["missing"] += [i for i in expected + acknowledged if kova.get_claim(i) is None]
    seen["count"] = kova.count_claims()
    kova.close()
"""


@pytest.fixture
def base():
    """A fresh directory that every user may reach (pytest's own are 0700)."""
    if os.geteuid() != 0:
        pytest.skip("needs root, to run parts as other users")
    path = tempfile.mkdtemp(prefix="quorix-owners-", dir="/tmp")
    os.chmod(path, 0o755)
    yield path
    shutil.rmtree(path)


def part(user, action, store, ids, how=None):
    """Runs `action` on `store` as `user`; the claims it acknowledged join `ids`."""
    launcher = () if user == ROOT else (
        sys.executable, "-c", BECOME, str(user.uid), str(user.gid), ",".join(map(str, user.groups)))
    seen = run_driver(f"{action}()\nseen['acknowledged'] = acknowledged\n", PRELUDE, launcher,
                      store=store, tag=f"{action}-{user.uid}-{len(ids)}-", expected=list(ids),
                      how=how)
    ids.extend(seen["acknowledged"])
    return seen


def owners(store):
    """Each file of the store: its owner, group and permission bits."""
    return {name: (s.st_uid, s.st_gid, stat.S_IMODE(s.st_mode))
            for name in os.listdir(store) for s in [os.stat(os.path.join(store, name))]}


def made(base, layout, ids):
    """U's store, laid out as `layout`, with pages for compact() to free."""
    dir_group, dir_mode, file_group, file_mode = LAYOUTS[layout]
    store = os.path.join(base, "S")
    os.mkdir(store)
    os.chown(store, OWNER.uid, dir_group)
    os.chmod(store, dir_mode)
    assert part(OWNER, "make", store, ids)["purged"] == 2000
    for name in os.listdir(store):
        os.chown(os.path.join(store, name), -1, file_group)
        os.chmod(os.path.join(store, name), file_mode)
    return store


def used_by(users, store, ids):
    for user in users:
        seen = part(user, "use", store, ids)
        assert seen["missing"] == [], user
        assert seen["count"] == len(ids), user


@pytest.mark.parametrize("layout, compactor, users", [
    ("own", ROOT, [OWNER]),
    ("group", ROOT, [OWNER, MEMBER]),
    ("group", OWNER, [OWNER, MEMBER]),  # the owner, in the file's group
], ids=["root, U's store", "root, group store", "owner, group store"])
def test_a_compacted_store_keeps_its_owner_group_and_bits(base, layout, compactor, users):
    ids = []
    store = made(base, layout, ids)
    before = owners(store)
    assert part(compactor, "compact", store, ids)["compact"] == "True"
    assert owners(store) == before
    used_by(users, store, ids)


# Neither root nor the owner in the file's group: compacting would leave
# data.mdb this process's, locking its owner out.
@pytest.mark.parametrize("layout, compactor, file_group, users", [
    ("group", MEMBER, G, [OWNER, MEMBER]),
    ("open to all", MEMBER, H, [OWNER, MEMBER]),
    ("alien group", OWNER, ALIEN, [OWNER]),
], ids=["member, group store", "non-member, open store", "owner outside the file's group"])
def test_a_compaction_that_may_not_keep_the_owner_is_refused(
        base, layout, compactor, file_group, users):
    ids = []
    store = made(base, layout, ids)
    before = owners(store)
    seen = part(compactor, "compact", store, ids)
    assert seen["compact"] == (
        f"RuntimeError: ProvenanceError: compact copy: data.mdb belongs to user {OWNER.uid} "
        f"and group {file_group}, which this process (user {compactor.uid}) may not give to "
        "the compacted copy: compact as root, or as the store's owner in the file's group")
    assert seen["data.mdb kept"] is True
    assert owners(store) == before  # no compact_tmp among them
    used_by(users, store, ids)


# A copy of U's data.mdb without its lock.mdb, opened first by another user:
# root gives lock.mdb all of data.mdb's, a group member its group and bits.
@pytest.mark.parametrize("how", ["KovaStore", "open_read_only"])
@pytest.mark.parametrize("layout, opener, users", [
    ("own", ROOT, [OWNER]),
    ("group", ROOT, [OWNER, MEMBER]),
    ("group", MEMBER, [OWNER, MEMBER]),
], ids=["root, U's copy", "root, group copy", "member, group copy"])
def test_a_lock_file_made_beside_a_data_file_takes_its_owner(base, layout, opener, users, how):
    ids = []
    store = made(base, layout, ids)
    os.remove(os.path.join(store, "lock.mdb"))
    data = owners(store)["data.mdb"]
    part(opener, "first_open", store, ids, how)
    lock_owner = data[0] if opener == ROOT else opener.uid
    assert owners(store) == {"data.mdb": data, "lock.mdb": (lock_owner, *data[1:])}
    used_by(users, store, ids)


# 0o277 and 0o700 take the owner's own bits: a data.mdb made with them would
# keep its maker out.
@pytest.mark.parametrize("umask", [0o000, 0o022, 0o077, 0o277, 0o700], ids=oct)
def test_a_new_store_is_its_makers_alone_under_any_umask(tmp_path, umask):
    store = str(tmp_path / "S")
    run_driver("os.umask(umask)\nK(store).close()\n", store=store, umask=umask)
    assert {name: mode for name, (_, _, mode) in owners(store).items()} == {
        "data.mdb": 0o600, "lock.mdb": 0o600}
