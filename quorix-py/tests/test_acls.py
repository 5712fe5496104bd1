"""A store shared through POSIX ACLs stays shared as it was. compact()
gives the compacted data.mdb the old one's access ACL exactly, or none where
the old one has none (not even one taken from a default ACL of the
directory): on a file with an ACL the group bits are its mask, so bits
alone would lock out the users its entries name and open the file to its
whole group. Where the copy cannot take the ACL, compact() refuses before
it writes or replaces anything. A lock.mdb made beside an existing data.mdb
takes its ACL too, so that every user the ACL lets open the store may write
the lock table.

Every part runs as a driver under its user's ids (users.py), on a group
store of U's: directory 2770 and files 0660 of group G."""

import os

import pytest

from users import (G, MEMBER, OWNER, PREFIXES, ROOT, SHARER, acl, first_opens, in_namespace, made,
                   overflow_id, owners, part, setfacl, share, used_by)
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


# A copy of data.mdb with an ACL, without lock.mdb, opened first: lock.mdb
# takes data.mdb's ACL, with read and write for the entry naming U, which
# would apply to U on a lock.mdb of another user's.
@pytest.mark.parametrize("how", ["KovaStore", "open_read_only"])
@pytest.mark.parametrize("entries, opener, users", [
    (f"u:{SHARER.uid}:rw", OWNER, [SHARER, OWNER, MEMBER]),
    (f"u:{SHARER.uid}:rw", ROOT, [SHARER, OWNER, MEMBER]),
    (f"u:{SHARER.uid}:rw", MEMBER, [SHARER, OWNER, MEMBER]),
    (f"u:{OWNER.uid}:r", MEMBER, [OWNER, MEMBER]),
], ids=["shared with U3, opened by U", "shared with U3, opened by root",
        "shared with U3, opened by M", "an entry for U reading, opened by M"])
def test_a_lock_file_made_beside_a_data_file_takes_its_acl(acls, entries, opener, users, how):
    ids = []
    store = made(acls, "group", ids)
    data_file, lock_file = data_and_lock(store)
    os.remove(lock_file)
    share(store, entries)
    data = owners(store)["data.mdb"]
    part(opener, "first_open", store, ids, how)
    lock_owner = MEMBER.uid if opener == MEMBER else OWNER.uid
    assert owners(store) == {"data.mdb": data, "lock.mdb": (lock_owner, G, 0o660)}
    assert acl(lock_file) == acl(data_file).replace(f"user:{OWNER.uid}:r--",
                                                    f"user:{OWNER.uid}:rw-")
    used_by(users, store, ids)


# U's first open in a user namespace of its own (a rootless container),
# where U3 has no number: lock.mdb could not take data.mdb's ACL, and
# without it U3 could not open the store. Nothing is made, and U's next
# open as itself makes lock.mdb with the ACL.
def test_a_lock_file_that_cannot_take_the_acl_is_not_made(acls, own_namespace):
    ids = []
    store = made(acls, "group", ids)
    os.remove(data_and_lock(store)[1])
    share(store, f"u:{SHARER.uid}:rw")
    before = owners(store)
    text = (f"data.mdb belongs to user 0 and group {overflow_id('gid')}, mode 0660 with an ACL, "
            "and this process is user 0, whose lock.mdb cannot take the ACL of data.mdb (Invalid "
            "argument): open the store first as its owner or as root")
    hows = ["KovaStore", "open_read_only"]
    assert first_opens(OWNER, store, ids, hows, inside=own_namespace) == (
        {how: PREFIXES[how] + text for how in hows}, [])
    assert owners(store) == before
    used_by([OWNER, SHARER], store, ids)
