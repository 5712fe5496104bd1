"""Who may open a store after another user touched it. compact() gives the
compacted data.mdb the old one's owner, group and permission bits, and where
this process may not give them (not root, nor the owner in the file's group)
refuses before it writes or replaces anything. A lock.mdb that an open makes
beside an existing data.mdb takes its bits, and its owner and group as far
as the process may give them. Every opener writes the lock table, so the
lock.mdb one process makes must let in every user data.mdb lets in, as the
kernel's access check decides: the opener must itself be able to open
data.mdb for reading and writing (root and the owner included: an immutable
data.mdb refuses them too), and a lock.mdb that is not the owner's must let
the owner in (root always, where it is root of the initial user namespace).
A process that may not give lock.mdb data.mdb's group makes it only where
data.mdb's group gives what its other users get, and then gives lock.mdb's
own group that much too. Otherwise the open is refused, naming data.mdb's
owner, group and mode, before anything appears in the directory; so is an
open whose data.mdb cannot be followed to a regular file. An open that may
not open an existing lock.mdb names that file's owner, group and mode. A new
store's files are 0600 under any umask.

Each user's part runs as a driver (drivers.py, users.py) under that user's
ids, so that pytest itself keeps its own; the stores live under a directory
every user may reach."""

import importlib.util
import os

import pytest

from drivers import run_driver
from users import (ALIEN, G, H, H_MEMBER, KEEPS_OUT, MEMBER, MEMBER2, NO_NUMBER, NOBODY, OWNER,
                   OWNER_ALONE, PREFIXES, ROOT, SHARER, SHARERS_PEER, acl, copy_of, each_way,
                   first_opens, immutable, in_namespace, made, overflow_id, owners, part, refused,
                   setfacl, used_by, with_entries)
from users import acls, base, own_namespace, squashed_root  # noqa: F401,F811 (fixtures)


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


needs_lmdb = pytest.mark.skipif(importlib.util.find_spec("lmdb") is None,
                                reason="python3-lmdb is not installed")


# A copy of root's data.mdb, 0:G 0660, that root restored into the group's
# directory: file bits never keep root out, so a member's lock.mdb lets in
# everyone data.mdb lets in, and names no one more.
@pytest.mark.parametrize("how", ["KovaStore", "open_read_only"])
def test_a_members_first_open_of_roots_copy_makes_the_lock_file(base, how):
    ids = []
    store = copy_of(base, "group", ids)
    os.chown(store, 0, G)
    os.chmod(store, 0o2770)
    os.chown(os.path.join(store, "data.mdb"), 0, G)
    before = owners(store)
    assert first_opens(MEMBER, store, ids, [how]) == ({how: "None"}, ["lock.mdb"])
    assert owners(store) == {**before, "lock.mdb": (MEMBER.uid, G, 0o660)}
    assert acl(os.path.join(store, "lock.mdb")) is None
    used_by([MEMBER, MEMBER2, ROOT], store, ids)


# A copy of U's data.mdb without lock.mdb whose group the first opener may
# not give: data.mdb gives its group what it gives all others, so lock.mdb's
# own group gets that too, and lets in everyone data.mdb does.
@pytest.mark.parametrize("how", ["KovaStore", "open_read_only"])
@pytest.mark.parametrize("layout, opener, lock, users", [
    ("open to all", MEMBER, (MEMBER.uid, MEMBER.gid, 0o666), [OWNER, MEMBER, SHARER]),
    ("U3's group", SHARER, (SHARER.uid, SHARER.gid, 0o666),
     [OWNER, MEMBER, SHARER, SHARERS_PEER]),
    ("open to all, group G", OWNER_ALONE, (OWNER.uid, H, 0o666),
     [OWNER_ALONE, OWNER, MEMBER, H_MEMBER]),
], ids=["open to all, not in the file's group", "U3's own group given by the directory",
        "the owner outside the file's group"])
def test_a_lock_file_whose_group_cannot_be_given_gives_it_what_all_others_get(
        base, layout, opener, lock, users, how):
    ids = []
    store = copy_of(base, layout, ids, mode=0o666)
    before = owners(store)
    assert first_opens(opener, store, ids, [how]) == ({how: "None"}, ["lock.mdb"])
    assert owners(store) == {**before, "lock.mdb": lock}
    used_by(users, store, ids)


# A copy of U's data.mdb without lock.mdb, opened first by another user: a
# lock.mdb of that user's would keep U out, or give other users more or less
# than data.mdb does, so nothing is made and U opens it later as ever. ACL
# rows give data.mdb the entries (and U3 the directory).
@pytest.mark.parametrize("layout, mode, entries, opener, texts, users", [
    pytest.param("group", 0o644, None, MEMBER, refused(G, "0644", "who may not write it"),
                 [OWNER], id="0644 copy in a group directory"),
    pytest.param("group", 0o640, None, MEMBER, refused(G, "0640", "who may not write it"),
                 [OWNER], id="0640 copy in a group directory"),
    pytest.param("group", 0o620, None, MEMBER, refused(G, "0620", "who may not read it"),
                 [OWNER], id="0620 copy"),
    pytest.param("group", 0o660, f"u:{SHARER.uid}:rw,g::---", MEMBER,
                 refused(G, "0660 with an ACL", "who may not read or write it"),
                 [OWNER, SHARER], id="shared with U3 by an ACL, the group shut out"),
    pytest.param("group", 0o660, f"u:{MEMBER.uid}:rw,g::r", MEMBER,
                 refused(G, "0660 with an ACL", f"{KEEPS_OUT} group {G} may not read and write "
                         "data.mdb"),
                 [OWNER, MEMBER], id="an ACL entry of its own, the group may only read"),
    # Outside G, in directories that do not give G: lock.mdb's group would be
    # U3's own.
    pytest.param("own", 0o600, f"u:{SHARER.uid}:rw", SHARER,
                 refused(H, "0660 with an ACL",
                         f"{KEEPS_OUT} this process may not give it group {H}", SHARER),
                 [OWNER, SHARER], id="0600 with an entry for U3 alone, opened by U3"),
    pytest.param("group, not set-group-ID", 0o660, f"u:{OWNER.uid}:rw,u:{SHARER.uid}:rw", SHARER,
                 refused(G, "0660 with an ACL", f"whose lock.mdb would keep out the members of "
                         f"group {G}, as this process may not give it group {G}", SHARER),
                 [OWNER, MEMBER, SHARER], id="an entry for U, the group's rw, opened by U3"),
    pytest.param("open to all, group G", 0o606, None, SHARER,
                 refused(G, "0606", "whose lock.mdb would let in users data.mdb keeps out, as "
                         f"this process may not give it group {G}", SHARER),
                 [OWNER, SHARER], id="0606 copy, opened by U3"),
])
def test_a_first_open_by_another_user_that_would_keep_the_owner_out_makes_nothing(
        request, base, layout, mode, entries, opener, texts, users):
    if entries:
        request.getfixturevalue("acls")
    ids = []
    store = copy_of(base, layout, ids, mode, entries)
    before = owners(store)
    assert first_opens(opener, store, ids) == (texts, [])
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
    store = copy_of(base, "group", ids)
    before = owners(store)
    around = with_entries(base, unshare, [G] if owner_in_group else [])
    tried, names = first_opens(MEMBER, store, ids, around=around)
    if owner_in_group:
        assert (tried, names) == ({how: "None" for how in PREFIXES}, ["lock.mdb"])
        assert owners(store) == {**before, "lock.mdb": (MEMBER.uid, G, 0o660)}
        used_by([OWNER, MEMBER], store, ids)
    else:
        assert (tried, names) == (refused(G, "0660", f"{KEEPS_OUT} user {OWNER.uid} is not in "
                                                     f"group {G}"), [])
        assert owners(store) == before
        used_by([OWNER], store, ids)


# An immutable data.mdb: no process, the owner and root included, may open
# it for writing, so none may make lock.mdb beside it, which no one could
# use. The owner and root are told the system's reason alone.
@pytest.mark.parametrize("opener, text", [
    (MEMBER, refused(G, "0660", "who may not write it")),
    (OWNER, each_way("Operation not permitted")),
    (ROOT, each_way("Operation not permitted")),
], ids=["member", "owner", "root"])
def test_a_first_open_of_an_immutable_data_file_makes_nothing(base, opener, text):
    ids = []
    store = copy_of(base, "group", ids)
    before = owners(store)
    with immutable(os.path.join(store, "data.mdb")):
        assert first_opens(opener, store, ids) == (text, [])
    assert owners(store) == before
    used_by([OWNER, MEMBER], store, ids)


# A copy on a read-only mount: root may not make lock.mdb there any more than
# the owner may, and meets what the owner meets, not a refusal of its own.
def test_a_roots_first_open_on_a_read_only_mount_meets_what_the_owners_does(base, unshare):
    ids = []
    store = copy_of(base, "own", ids)
    before = owners(store)
    around = in_namespace(unshare, ["--bind", "-o", "ro", store, store])
    tried = {user: first_opens(user, store, ids, around=around) for user in (OWNER, ROOT)}
    assert tried[ROOT] == tried[OWNER]
    assert not any("who may not" in text for text in tried[ROOT][0].values()), tried[ROOT]
    assert owners(store) == before
    used_by([OWNER], store, ids)


def unopenable(store, reason, status_read=True):
    """The texts, each way, of a first open refused as the entry data.mdb
    cannot be opened for `reason`; merge_from takes a data.mdb whose status
    cannot be read (not `status_read`) for no store at all."""
    texts = each_way(f"data.mdb cannot be opened by this process ({reason})")
    if not status_read:
        texts["merge_from"] = ("RuntimeError: ProvenanceError: merge_from: source database not "
                               f"found: {store}")
    return texts


# data.mdb a symbolic link into U's own 0700 directory (the store kept on
# another disk), in a directory G's members may write: M cannot look at the
# data file, which is no sign of a new store, so M makes nothing that would
# keep U out.
def test_a_data_file_behind_a_directory_the_opener_may_not_search_makes_nothing(base):
    ids = []
    store = copy_of(base, "group", ids)
    os.chmod(store, 0o2775)
    elsewhere = os.path.join(base, "elsewhere")
    os.mkdir(elsewhere)
    os.chown(elsewhere, OWNER.uid, H)
    os.chmod(elsewhere, 0o700)
    os.rename(os.path.join(store, "data.mdb"), os.path.join(elsewhere, "data.mdb"))
    os.symlink(os.path.join(elsewhere, "data.mdb"), os.path.join(store, "data.mdb"))
    before = owners(store)
    assert first_opens(MEMBER, store, ids) == (
        unopenable(store, "Permission denied", status_read=False), [])
    assert owners(store) == before
    used_by([OWNER], store, ids)


def loop(path):
    os.symlink(os.path.basename(path), path)


# A data.mdb entry that no open could follow to a regular file is refused
# before anything is made, for its owner too.
@pytest.mark.parametrize("make, reason, status_read", [
    (loop, "Too many levels of symbolic links", False),
    (os.mkdir, "not a regular file", True),
    (os.mkfifo, "not a regular file", True),
], ids=["a link to itself", "a directory", "a FIFO"])
def test_a_data_file_entry_that_is_no_file_makes_nothing(base, make, reason, status_read):
    store = os.path.join(base, "S")
    os.mkdir(store)
    make(os.path.join(store, "data.mdb"))
    os.chown(store, OWNER.uid, H)
    os.lchown(os.path.join(store, "data.mdb"), OWNER.uid, H)
    assert first_opens(OWNER, store, []) == (unopenable(store, reason, status_read), [])


# A dangling link is no data file yet: the open makes its target, a new
# store of the opener's on the other disk.
def test_a_dangling_data_file_link_makes_a_new_store(base):
    store, elsewhere = os.path.join(base, "S"), os.path.join(base, "elsewhere")
    for directory in (store, elsewhere):
        os.mkdir(directory)
        os.chown(directory, OWNER.uid, H)
    os.symlink(os.path.join(elsewhere, "data.mdb"), os.path.join(store, "data.mdb"))
    assert first_opens(OWNER, store, [], ["KovaStore"]) == ({"KovaStore": "None"}, ["lock.mdb"])
    assert owners(elsewhere) == {"data.mdb": (OWNER.uid, H, 0o600)}
    used_by([OWNER], store, [])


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
    assert first_opens(OWNER, store, [], hows) == (each_way(text, hows), [])
    assert owners(store) == before


# Root that may not give lock.mdb to U, nor open U's 0600 data.mdb, makes
# nothing, though the directory lets anyone make files: root of a user
# namespace of its own, where U has no number, and root without CAP_CHOWN
# and the capabilities to pass file bits, as NFS's root squashing leaves it.
@pytest.mark.parametrize("root, described, advice", [
    ("own_namespace", f"user {overflow_id('uid')}{NO_NUMBER} and group {overflow_id('gid')}"
                      f"{NO_NUMBER}", "outside this user namespace"),
    ("squashed_root", f"user {OWNER.uid} and group {H}", "as its owner"),
], ids=["root of a user namespace of its own", "root without CAP_CHOWN"])
def test_a_root_that_cannot_give_the_owner_makes_nothing(request, base, root, described, advice):
    around = request.getfixturevalue(root)
    ids = []
    store = copy_of(base, "own", ids)
    os.chmod(store, 0o777)
    before = owners(store)
    text = (f"data.mdb belongs to {described}, mode 0600, and this process is user 0, who may "
            f"not read or write it: open the store first {advice}")
    assert first_opens(ROOT, store, ids, around=around) == (each_way(text), [])
    assert owners(store) == before
    used_by([OWNER], store, ids)


# U's own first open in a user namespace of its own (a rootless container),
# where G has no number: the set-group-ID directory may have given lock.mdb
# G without U seeing so, and a lock.mdb without G's bits would keep the
# members out, so nothing is made; U's next open as itself makes it for all.
def test_an_owner_that_cannot_see_its_group_makes_nothing(base, own_namespace):
    ids = []
    store = copy_of(base, "group", ids)
    before = owners(store)
    group = overflow_id("gid")
    text = (f"data.mdb belongs to user 0 and group {group}{NO_NUMBER}, mode 0660, and this "
            f"process is user 0, whose lock.mdb would keep out the members of group {group}, as "
            f"this process may not give it group {group}: open the store first outside this "
            "user namespace")
    hows = ["KovaStore", "open_read_only"]
    assert first_opens(OWNER, store, ids, hows, inside=own_namespace) == (
        each_way(text, hows), [])
    assert owners(store) == before
    used_by([OWNER, MEMBER], store, ids)


# M's first open in a user namespace of its own whose one group is G: the
# owner has no number there, so the owner's access, which would rest on its
# groups, cannot be given by an entry naming it; nothing is made.
def test_a_member_that_cannot_name_the_owner_makes_nothing(base, own_namespace):
    ids = []
    store = copy_of(base, "group", ids)
    before = owners(store)
    text = (f"data.mdb belongs to user {overflow_id('uid')}{NO_NUMBER} and group 0, mode 0660, "
            "and this process is user 0, whose lock.mdb cannot name the owner: open the store "
            "first outside this user namespace")
    hows = ["KovaStore", "open_read_only"]
    member_of_g_alone = MEMBER._replace(gid=G, groups=(G,))
    assert first_opens(member_of_g_alone, store, ids, hows, inside=own_namespace) == (
        each_way(text, hows), [])
    assert owners(store) == before
    used_by([OWNER, MEMBER], store, ids)


# User 65534 is a real user in the initial user namespace (nobody), whose
# data.mdb the texts name as any other's.
def test_a_data_file_of_user_65534_is_named_as_any_users(base):
    ids = []
    store = copy_of(base, "group", ids, mode=0o644)
    os.chmod(store, 0o2775)
    os.chown(os.path.join(store, "data.mdb"), NOBODY.uid, NOBODY.gid)
    before = owners(store)
    assert first_opens(MEMBER, store, ids) == (
        refused(NOBODY.gid, "0644", "who may not write it", owner=NOBODY.uid), [])
    assert owners(store) == before
    used_by([ROOT, NOBODY], store, ids)
