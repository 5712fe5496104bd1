"""A store shared through POSIX ACLs stays shared as it was. compact()
gives the compacted data.mdb the old one's access ACL exactly, or none where
the old one has none (not even one taken from a default ACL of the
directory): on a file with an ACL the group bits are its mask, so bits
alone would lock out the users its entries name and open the file to its
whole group. Where the copy cannot take the ACL, compact() refuses before
it writes or replaces anything. A lock.mdb made beside an existing data.mdb
takes its ACL too, so that every user the ACL lets open the store may write
the lock table; its named entries keep naming the same users and groups
where lock.mdb's own group is another. Where only the owner's membership of
a group lets it into a lock.mdb of another user's, lock.mdb also gets an
entry naming the owner, as the groups of the owner's process need not be
the ones its entries in /etc/group list (a service that dropped them, a
numeric owner in a container). The owner is let in by one entry giving
read and write, never by two giving one each.

Every part runs as a driver under its user's ids (users.py), on a group
store of U's: directory 2770 and files 0660 of group G, unless a case says
otherwise."""

import os

import pytest

from users import (G, G2, G3, G2_MEMBER, KEEPS_OUT, MEMBER, NO_NUMBER, OWNER, OWNER_ALONE,
                   PREFIXES, ROOT, SHARER, acl, acl_entries, copy_of, each_way, first_opens,
                   in_namespace, kept_out, made, overflow_id, owners, part, refused, setfacl,
                   share, used_by, with_entries)
from users import acls, base, own_namespace  # noqa: F401,F811 (fixtures)


def data_and_lock(store):
    return os.path.join(store, "data.mdb"), os.path.join(store, "lock.mdb")


# U3's entry on the files (or, in the last row, only in the directory's
# default ACL); who uses the store before and after, and who may not read
# data.mdb after.
@pytest.mark.parametrize("compactor", [OWNER, ROOT], ids=["owner", "root"])
@pytest.mark.parametrize("entries, default, users, shut_out", [
    (f"u:{SHARER.uid}:rw", None, [SHARER, OWNER, MEMBER], []),
    (f"u:{SHARER.uid}:rw,g::---", None, [SHARER, OWNER], [MEMBER]),
    (None, f"u:{SHARER.uid}:rw", [OWNER, MEMBER], [SHARER]),
], ids=["shared with U3", "shared with U3, the group shut out",
        "the directory's default ACL names U3"])
def test_a_compacted_data_file_keeps_its_acl_or_has_none(
        acls, entries, default, users, shut_out, compactor):
    ids = []
    store = made(acls, "group", ids)
    if entries:
        share(store, entries)
    else:
        setfacl("-m", f"u:{SHARER.uid}:rwx", store)
        setfacl("-d", "-m", default, store)
    used_by(users, store, ids)
    data_file, _ = data_and_lock(store)
    before = owners(store), acl(data_file)
    assert part(compactor, "compact", store, ids)["compact"] == "True"
    assert (owners(store), acl(data_file)) == before
    used_by(users, store, ids)
    for user in shut_out:
        assert part(user, "read_data", store, ids)["read"].startswith("PermissionError"), user


def test_a_compaction_whose_copy_cannot_take_the_acl_is_refused(acls, unshare):
    ids = []
    store = made(acls, "group", ids)
    share(store, f"u:{SHARER.uid}:rw")
    # The copy is made on a file system without ACLs, mounted on compact_tmp
    # for root's compaction alone.
    copy_dir = os.path.join(store, "compact_tmp")
    os.mkdir(copy_dir)
    data_file, _ = data_and_lock(store)
    before = owners(store), acl(data_file)
    seen = part(ROOT, "compact", store, ids,
                around=in_namespace(unshare, ["-t", "ramfs", "ramfs", copy_dir]))
    assert seen["compact"] == (
        "RuntimeError: ProvenanceError: compact copy: the ACL of data.mdb cannot be kept on the "
        "compacted copy: Operation not supported")
    assert seen["data.mdb kept"] is True
    assert seen["in compact_tmp"] == []
    assert (owners(store), acl(data_file)) == before
    used_by([SHARER, OWNER], store, ids)


# Entries of the ACLs a lock.mdb takes: U_RW names U with read and write;
# SHARED is a group store's shared with U3, NAMING_U one naming U.
U_RW = f"user:{OWNER.uid}:rw-"
SHARED = f"user::rw-,user:{SHARER.uid}:rw-,group::rw-,mask::rw-,other::---"
NAMING_U = f"user::rw-,{U_RW},group::rw-,mask::rw-,other::---"


# A copy of data.mdb (with an ACL but in the last row), without lock.mdb,
# opened first: lock.mdb takes data.mdb's ACL, with read and write for the
# entry naming U, which would apply to U on a lock.mdb of another user's. On
# M's, which U may use only as a member of G (by its ACL's group entry or a
# named entry for G), an entry for U is added, so that U's process need not
# be in G: OWNER_ALONE is U without its groups.
@pytest.mark.parametrize("how", ["KovaStore", "open_read_only"])
@pytest.mark.parametrize("entries, opener, lock_acl, users", [
    (f"u:{SHARER.uid}:rw", OWNER, SHARED, [SHARER, OWNER, MEMBER]),
    (f"u:{SHARER.uid}:rw", ROOT, SHARED, [SHARER, OWNER, MEMBER]),
    (f"u:{SHARER.uid}:rw", MEMBER, SHARED.replace("user::rw-,", f"user::rw-,{U_RW},"),
     [SHARER, OWNER, OWNER_ALONE, MEMBER]),
    (f"u:{OWNER.uid}:r", MEMBER, NAMING_U, [OWNER, MEMBER]),
    (f"g::---,g:{G}:rw,u:{SHARER.uid}:rw", MEMBER,
     f"user::rw-,{U_RW},user:{SHARER.uid}:rw-,group::---,group:{G}:rw-,mask::rw-,other::---",
     [SHARER, OWNER, OWNER_ALONE, MEMBER]),
    (None, MEMBER, NAMING_U, [OWNER_ALONE, OWNER, MEMBER]),
], ids=["shared with U3, opened by U", "shared with U3, opened by root",
        "shared with U3, opened by M", "an entry for U reading, opened by M",
        "G given access by a named entry, opened by M", "no ACL, opened by M"])
def test_a_lock_file_made_beside_a_data_file_takes_its_acl(acls, entries, opener, lock_acl, users,
                                                           how):
    ids = []
    store = copy_of(acls, "group", ids, entries=entries)
    data = owners(store)["data.mdb"]
    assert first_opens(opener, store, ids, [how]) == ({how: "None"}, ["lock.mdb"])
    lock_owner = MEMBER.uid if opener == MEMBER else OWNER.uid
    assert owners(store) == {"data.mdb": data, "lock.mdb": (lock_owner, G, 0o660)}
    assert acl_entries(data_and_lock(store)[1]) == lock_acl
    used_by(users, store, ids)


# U3's first open, outside G in a directory that does not give G, of a
# data.mdb that lets in U, U3 and G2 by named entries and neither G nor
# anyone else: lock.mdb's group is U3's own, and its entries let in the same
# users and groups, so a member of G alone stays out.
def test_a_lock_file_whose_group_cannot_be_given_keeps_its_named_entries(acls):
    ids = []
    store = copy_of(acls, "group, not set-group-ID", ids,
                    entries=f"u:{OWNER.uid}:rw,u:{SHARER.uid}:rw,g::---,g:{G2}:rw,o::---",
                    directory=f"u:{SHARER.uid}:rwx,g:{G2}:rwx")
    before = owners(store)
    assert first_opens(SHARER, store, ids, ["KovaStore"]) == ({"KovaStore": "None"},
                                                              ["lock.mdb"])
    assert owners(store) == {**before, "lock.mdb": (SHARER.uid, SHARER.gid, 0o660)}
    assert acl_entries(data_and_lock(store)[1]) == (
        f"user::rw-,{U_RW},user:{SHARER.uid}:rw-,group::---,group:{G2}:rw-,mask::rw-,other::---")
    used_by([OWNER, SHARER, G2_MEMBER], store, ids)
    kept_out([MEMBER], store, ids)


# U, by its entries in /etc/passwd and /etc/group, in G2 and G3 but not in
# G, on M's first open: the kernel asks one entry for reading and writing at
# once, so G2 reading and G3 writing do not let U in, and G2 giving both
# does; then U's process need not be in G2 either.
@pytest.mark.parametrize("entries, lock_acl", [
    (f"g:{G2}:r,g:{G3}:w", None),
    (f"g:{G2}:rw", f"user::rw-,{U_RW},group::rw-,group:{G2}:rw-,mask::rw-,other::---"),
], ids=["G2 reading, G3 writing", "G2 reading and writing"])
def test_a_member_makes_the_lock_file_where_one_entry_of_the_owner_lets_it_in(
        acls, unshare, entries, lock_acl):
    ids = []
    store = copy_of(acls, "group", ids)
    data_file, lock_file = data_and_lock(store)
    setfacl("-m", entries, data_file)
    before = owners(store)
    tried, names = first_opens(MEMBER, store, ids, around=with_entries(acls, unshare, [G2, G3]))
    if lock_acl is None:
        assert (tried, names) == (refused(G, "0660 with an ACL", f"{KEEPS_OUT} user {OWNER.uid} "
                                                                  f"is not in group {G}"), [])
        assert owners(store) == before
        used_by([OWNER, MEMBER], store, ids)
    else:
        assert (tried, names) == ({how: "None" for how in PREFIXES}, ["lock.mdb"])
        assert owners(store) == {**before, "lock.mdb": (MEMBER.uid, G, 0o660)}
        assert acl_entries(lock_file) == lock_acl
        used_by([OWNER_ALONE, OWNER, MEMBER], store, ids)


# U's first open in a user namespace of its own (a rootless container),
# where U3 and G have no number: lock.mdb could not take data.mdb's ACL, and
# without it U3 could not open the store. Nothing is made, and U's next open
# as itself, outside the namespace, makes lock.mdb with the ACL.
def test_a_lock_file_that_cannot_take_the_acl_is_not_made(acls, own_namespace):
    ids = []
    store = copy_of(acls, "group", ids, entries=f"u:{SHARER.uid}:rw")
    before = owners(store)
    text = (f"data.mdb belongs to user 0 and group {overflow_id('gid')}{NO_NUMBER}, mode 0660 "
            "with an ACL, and this process is user 0, whose lock.mdb cannot take the ACL of "
            "data.mdb (Invalid argument): open the store first outside this user namespace")
    hows = ["KovaStore", "open_read_only"]
    assert first_opens(OWNER, store, ids, hows, inside=own_namespace) == (
        each_way(text, hows), [])
    assert owners(store) == before
    used_by([OWNER, SHARER], store, ids)
