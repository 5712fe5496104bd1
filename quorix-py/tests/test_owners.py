"""Who may open a store after another user touched it. compact() gives the
compacted data.mdb the old one's owner, group and permission bits, and where
this process may not give them (not root, nor the owner in the file's group)
refuses before it writes or replaces anything. A lock.mdb that an open makes
beside an existing data.mdb takes its bits, and its owner and group as far
as the process may give them. Every opener writes the lock table, so a
process that may not give lock.mdb the data file's owner makes it only where
the owner could still open the store: it may read and write data.mdb
itself, gives lock.mdb data.mdb's group, that group may read and write
data.mdb and the owner is in it. Otherwise the open is refused, naming
data.mdb's owner, group and mode, before anything appears in the directory.
An open that may not open an existing lock.mdb names that file's owner,
group and mode. A new store's files are 0600 under any umask.

Each user's part runs as a driver (drivers.py, users.py) under that user's
ids, so that pytest itself keeps its own; the stores live under a directory
every user may reach."""

import importlib.util
import os

import pytest

from drivers import run_driver
from users import (ALIEN, G, H, MEMBER, OWNER, PREFIXES, ROOT, SHARER, first_opens, in_namespace,
                   made, overflow_id, owners, part, setfacl, share, used_by)
from users import acls, base, own_namespace  # noqa: F401,F811 (fixtures)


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


KEEPS_OUT = "whose lock.mdb would keep the owner out, as"
needs_lmdb = pytest.mark.skipif(importlib.util.find_spec("lmdb") is None,
                                reason="python3-lmdb is not installed")


def refused(group, mode, why):
    """The texts of M's refused first opens of U's data.mdb."""
    text = (f"data.mdb belongs to user {OWNER.uid} and group {group}, mode {mode}, and this "
            f"process is user {MEMBER.uid}, {why}: open the store first as its owner or as root")
    return {how: prefix + text for how, prefix in PREFIXES.items()}


# A copy of U's data.mdb without lock.mdb, opened first by M: a lock.mdb of
# M's would keep U out, so nothing is made and U opens it later as ever. ACL
# rows give data.mdb the entries (and U3 the directory).
@pytest.mark.parametrize("layout, mode, entries, texts, users", [
    pytest.param("group", 0o644, None, refused(G, "0644", "who may not write it"),
                 [OWNER], id="0644 copy in a group directory"),
    pytest.param("group", 0o640, None, refused(G, "0640", "who may not write it"),
                 [OWNER], id="0640 copy in a group directory"),
    pytest.param("group", 0o620, None, refused(G, "0620", "who may not read it"),
                 [OWNER], id="0620 copy"),
    pytest.param("group", 0o660, f"u:{SHARER.uid}:rw,g::---",
                 refused(G, "0660 with an ACL", "who may not read or write it"),
                 [OWNER, SHARER], id="shared with U3 by an ACL, the group shut out"),
    pytest.param("open to all", 0o666, None,
                 refused(H, "0666", f"{KEEPS_OUT} this process may not give it group {H}"),
                 [OWNER], id="open to all, not in the file's group"),
    pytest.param("group", 0o660, f"u:{MEMBER.uid}:rw,g::r",
                 refused(G, "0660 with an ACL", f"{KEEPS_OUT} group {G} may not read and write "
                         "data.mdb"),
                 [OWNER, MEMBER], id="an ACL entry of its own, the group may only read"),
])
def test_a_first_open_by_another_user_that_would_keep_the_owner_out_makes_nothing(
        request, base, layout, mode, entries, texts, users):
    ids = []
    store = made(base, layout, ids)
    os.remove(os.path.join(store, "lock.mdb"))
    os.chmod(os.path.join(store, "data.mdb"), mode)
    if entries:
        request.getfixturevalue("acls")
        share(store, entries)
    before = owners(store)
    assert first_opens(MEMBER, store, ids) == (texts, [])
    assert owners(store) == before
    used_by(users, store, ids)


# U's store, opened first by M, who may give lock.mdb the file's group G;
# whether U is in G is for /etc/passwd and /etc/group to say, here files
# bind-mounted over them in M's own mount namespace.
@pytest.mark.parametrize("owner_in_group", [True, False],
                         ids=["U in G by its entry", "U not in G by its entry"])
def test_a_member_makes_the_lock_file_only_where_the_owner_is_in_its_group(
        base, unshare, owner_in_group):
    ids = []
    store = made(base, "group", ids)
    os.remove(os.path.join(store, "lock.mdb"))
    before = owners(store)
    entries = {"passwd": f"quorix-owner:x:{OWNER.uid}:{H}::/nonexistent:/usr/sbin/nologin\n",
               "group": f"quorix-g:x:{G}:{'quorix-owner' if owner_in_group else ''}\n"
                        f"quorix-h:x:{H}:\n"}
    mounts = []
    for name, added in entries.items():
        given = os.path.join(base, name)
        with open(f"/etc/{name}") as system, open(given, "w") as file:
            file.write(system.read() + added)
        os.chmod(given, 0o644)
        mounts.append(["--bind", given, f"/etc/{name}"])
    tried, names = first_opens(MEMBER, store, ids, around=in_namespace(unshare, *mounts))
    if owner_in_group:
        assert (tried, names) == ({how: "None" for how in PREFIXES}, ["lock.mdb"])
        assert owners(store) == {**before, "lock.mdb": (MEMBER.uid, G, 0o660)}
        used_by([OWNER, MEMBER], store, ids)
    else:
        assert (tried, names) == (refused(G, "0660", f"{KEEPS_OUT} user {OWNER.uid} is not in "
                                                     f"group {G}"), [])
        assert owners(store) == before
        used_by([OWNER], store, ids)


# Root's cron job runs another program on U's store without lock.mdb first:
# as root's umask has it, lock.mdb is root's 0644.
ROOTS_COPY = """
import lmdb
os.umask(0o022)
env = lmdb.open(store, readonly=True)
os.mkdir(backup)
env.copy(backup)
env.close()
"""


# A lock.mdb of root's that U may not open: the refusal names it, and, where
# data.mdb is missing, is met before data.mdb would be made.
@pytest.mark.parametrize("layout, mode, hows", [
    pytest.param("root's copy first", "0644", list(PREFIXES), marks=needs_lmdb,
                 id="root's copy first"),
    pytest.param("lock.mdb alone", "0600", ["KovaStore"], id="lock.mdb alone"),
    pytest.param("lock.mdb alone, with an ACL", "0660 with an ACL", ["KovaStore"],
                 id="lock.mdb alone, with an ACL"),
])
def test_a_lock_file_the_opener_may_not_open_is_named(request, base, layout, mode, hows):
    store = os.path.join(base, "S")
    lock_file = os.path.join(store, "lock.mdb")
    if layout == "root's copy first":
        made(base, "own", [])
        os.remove(lock_file)
        run_driver(ROOTS_COPY, store=store, backup=os.path.join(base, "B"))
    else:
        os.mkdir(store)
        os.chown(store, OWNER.uid, H)
        os.chmod(store, 0o700)
        os.close(os.open(lock_file, os.O_WRONLY | os.O_CREAT, 0o600))
        os.chmod(lock_file, 0o600)
        if "ACL" in layout:
            request.getfixturevalue("acls")
            setfacl("-m", f"u:{ALIEN}:rw", lock_file)
    before = owners(store)
    text = (f"Permission denied (lock.mdb belongs to user 0 and group 0, mode {mode}, and this "
            f"process is user {OWNER.uid})")
    assert first_opens(OWNER, store, [], hows) == ({how: PREFIXES[how] + text for how in hows}, [])
    assert owners(store) == before


# Root of a user namespace of its own, where U has no number: it may not
# give lock.mdb to U, nor read U's 0600 data.mdb, so it makes nothing,
# though the directory lets anyone make files.
def test_a_root_that_cannot_give_the_owner_makes_nothing(base, own_namespace):
    ids = []
    store = made(base, "own", ids)
    os.chmod(store, 0o777)
    os.remove(os.path.join(store, "lock.mdb"))
    before = owners(store)
    text = (f"data.mdb belongs to user {overflow_id('uid')} and group {overflow_id('gid')}, mode "
            "0600, and this process is user 0, who may not read or write it: open the store "
            "first as its owner or as root")
    assert first_opens(ROOT, store, ids, around=own_namespace) == (
        {how: prefix + text for how, prefix in PREFIXES.items()}, [])
    assert owners(store) == before
    used_by([OWNER], store, ids)
