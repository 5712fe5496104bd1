"""Parts of a test run as other users, on stores under a directory every
user may reach: the users and the layouts of U's store, the driver actions
a part runs (drivers.py), the files' owners and ACLs, private mount and
user namespaces to run a part in, and the first opens of a store without
lock.mdb with the names they made in its directory. Each user's part runs under that user's ids, so
that pytest itself keeps its own. The users but root and nobody have no
entry in /etc/passwd, as numeric users in a container have none."""

import collections
import contextlib
import ctypes
import errno
import os
import shlex
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

import pytest

from drivers import run_driver

User = collections.namedtuple("User", "uid gid groups")
G, H, ALIEN = 40010, 40011, 40020
G2, G3 = 40030, 40031  # groups an ACL entry may name
ROOT = User(0, 0, ())
OWNER = User(40001, H, (G,))     # U: the store's owner, a member of G
MEMBER = User(40002, 40012, (G,))  # M: a member of G, not of H
SHARER = User(40003, 40013, ())  # U3: in neither group, given access by an ACL entry
# U's process without its groups: a service that dropped them, or U by its
# number alone in a container.
OWNER_ALONE = User(OWNER.uid, H, ())
MEMBER2 = User(40004, 40014, (G,))       # another member of G
G2_MEMBER = User(40005, 40015, (G2,))    # a member of G2 alone
SHARERS_PEER = User(40006, 40016, (SHARER.gid,))  # a member of U3's own group
H_MEMBER = User(40007, 40017, (H,))      # a member of U's own group, not of G
NOBODY = User(65534, 65534, ())          # a real user in the initial user namespace

# Where U makes the store: the directory's group and mode, then the group and
# mode an administrator gives the store's files.
LAYOUTS = {
    "own": (H, 0o700, H, 0o600),
    "group": (G, 0o2770, G, 0o660),
    "open to all": (H, 0o777, H, 0o666),
    "alien group": (H, 0o700, ALIEN, 0o600),
    # A group directory without the set-group-ID bit: a file made there by
    # someone outside G does not get G.
    "group, not set-group-ID": (G, 0o770, G, 0o660),
    "open to all, group G": (H, 0o777, G, 0o666),
    # A set-group-ID directory of U3's own group.
    "U3's group": (SHARER.gid, 0o2777, G, 0o666),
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
# after `tag`, `expected` are the ids every open must find, and `how` is the
# call a first open makes.
PRELUDE = """
import tempfile
from conftest import digest, pages_to_free

data_file = os.path.join(store, "data.mdb")
copy_dir = os.path.join(store, "compact_tmp")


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
    seen["in compact_tmp"] = sorted(os.listdir(copy_dir)) if os.path.isdir(copy_dir) else None
    kova.close()


def first_open():
    if how == "merge_from":
        # Into a store of this user's own, made for the call.
        target_dir = tempfile.mkdtemp(prefix="quorix-target-")
        target = K(os.path.join(target_dir, "T"))
        try:
            target.merge_from(store)
        finally:
            target.close()
            shutil.rmtree(target_dir)
    else:
        (K.open_read_only if how == "open_read_only" else K)(store).close()


def try_open():
    seen["open"] = outcome(first_open)


def try_files():
    # Whether this user may read and write each of the store's files, as an
    # open of the store would.
    def read_and_write(name):
        os.close(os.open(os.path.join(store, name), os.O_RDWR | os.O_NONBLOCK))
    seen["files"] = {name: outcome(lambda: read_and_write(name))
                     for name in ("data.mdb", "lock.mdb")}


def read_data():
    def read():
        with open(data_file, "rb") as data:
            return len(data.read())
    seen["read"] = outcome(read)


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


@pytest.fixture
def acls(base):
    """`base`, where files take POSIX ACLs and setfacl is there to give them."""
    probe = os.path.join(base, "probe")
    open(probe, "w").close()
    try:
        tried = subprocess.run(["setfacl", "-m", f"u:{SHARER.uid}:rw", probe],
                               capture_output=True, text=True)
    except FileNotFoundError:
        pytest.skip("setfacl is not installed (Debian package acl)")
    finally:
        os.remove(probe)
    if tried.returncode != 0:
        pytest.skip(f"no POSIX ACLs here: {tried.stderr.strip()}")
    return base


def part(user, action, store, ids, how=None, around=(), inside=()):
    """Runs `action` on `store` as `user`, under the command prefix `around`
    when given (see in_namespace), and `inside` after taking the user's ids
    (such as a user namespace of the user's own); the claims it acknowledged
    join `ids`."""
    become = () if user == ROOT else (sys.executable, "-c", BECOME, str(user.uid), str(user.gid),
                                      ",".join(map(str, user.groups)))
    launcher = (*around, *become, *inside)
    seen = run_driver(f"{action}()\nseen['acknowledged'] = acknowledged\n", PRELUDE, launcher,
                      store=store, tag=f"{action}-{user.uid}-{len(ids)}-", expected=list(ids),
                      how=how)
    ids.extend(seen["acknowledged"])
    return seen


@pytest.fixture
def own_namespace(base):
    """The command prefix that runs a program as root of a user namespace of
    its own, where only the caller's own ids have a number (a rootless
    container): skips where U may not make one."""
    command = (shutil.which("unshare") or "/usr/bin/unshare", "-r")
    probe = subprocess.run([sys.executable, "-c", BECOME, str(OWNER.uid), str(OWNER.gid),
                            ",".join(map(str, OWNER.groups)), *command, "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        pytest.skip(f"no user namespace of its own for U: {probe.stderr.strip()}")
    return command


def overflow_id(kind):
    """The number a user namespace shows for a user or group it has none for."""
    with open(f"/proc/sys/kernel/overflow{kind}") as number:
        return int(number.read())


@pytest.fixture
def squashed_root():
    """The command prefix that runs a program as root without CAP_CHOWN,
    CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, as NFS's root squashing leaves
    root: skips where setpriv cannot drop them."""
    command = (shutil.which("setpriv") or "/usr/bin/setpriv", "--inh-caps=-all",
               "--bounding-set=-chown,-dac_override,-dac_read_search")
    try:
        probe = subprocess.run([*command, "true"], capture_output=True, text=True)
    except FileNotFoundError:
        pytest.skip("setpriv is not installed (Debian package util-linux)")
    if probe.returncode != 0:
        pytest.skip(f"setpriv cannot drop root's capabilities here: {probe.stderr.strip()}")
    return command


@contextlib.contextmanager
def immutable(path):
    """The file at `path` immutable while the block runs: skips where it
    cannot be made so (chattr missing, or a file system without the flag)."""
    try:
        made = subprocess.run(["chattr", "+i", path], capture_output=True, text=True)
    except FileNotFoundError:
        pytest.skip("chattr is not installed (Debian package e2fsprogs)")
    if made.returncode != 0:
        pytest.skip(f"no immutable files here: {made.stderr.strip()}")
    try:
        yield
    finally:
        subprocess.run(["chattr", "-i", path], check=True)


def in_namespace(unshare, *mounts):
    """A command prefix that runs its program in a private mount namespace
    (the unshare fixture's command) after mounting each of `mounts` (mount's
    arguments) there."""
    script = "".join(f"mount {shlex.join(mount)} && " for mount in mounts) + 'exec "$@"'
    return (*unshare, "sh", "-c", script, "sh")


def with_entries(base, unshare, groups):
    """A command prefix (see in_namespace) under which U has a user entry,
    quorix-owner of group H, and is a member of each of `groups` among G,
    G2 and G3 by their group entries: /etc/passwd and /etc/group with these
    lines added, bind-mounted over the system's in a private mount namespace."""
    added = {
        "passwd": f"quorix-owner:x:{OWNER.uid}:{H}::/nonexistent:/usr/sbin/nologin\n",
        "group": f"quorix-h:x:{H}:\n" + "".join(
            f"quorix-{gid}:x:{gid}:{'quorix-owner' if gid in groups else ''}\n"
            for gid in (G, G2, G3)),
    }
    mounts = []
    for name, lines in added.items():
        given = os.path.join(base, name)
        with open(f"/etc/{name}") as system, open(given, "w") as file:
            file.write(system.read() + lines)
        os.chmod(given, 0o644)
        mounts.append(["--bind", given, f"/etc/{name}"])
    return in_namespace(unshare, *mounts)


def owners(store):
    """Each file of the store: its owner, group and permission bits."""
    return {name: (s.st_uid, s.st_gid, stat.S_IMODE(s.st_mode))
            for name in os.listdir(store) for s in [os.stat(os.path.join(store, name))]}


def setfacl(*args):
    subprocess.run(["setfacl", *args], check=True)


def share(store, entries, directory=f"u:{SHARER.uid}:rwx"):
    """Gives each file of the store the ACL entries `entries` (setfacl -m's
    argument) and the directory the entries `directory` (U3's, by default)."""
    setfacl("-m", directory, store)
    for name in os.listdir(store):
        setfacl("-m", entries, os.path.join(store, name))


def acl(path):
    """The access ACL of the file at `path` as getfacl shows it, or None
    where the file has none (only its permission bits, as on a file system
    without ACLs)."""
    try:
        os.getxattr(path, "system.posix_acl_access")
    except OSError as error:
        if error.errno in (errno.ENODATA, errno.EOPNOTSUPP):
            return None
        raise
    return subprocess.run(["getfacl", "-cnpE", path],
                          capture_output=True, text=True, check=True).stdout


def acl_entries(path):
    """The access ACL of the file at `path` as setfacl's entries, comma
    separated in getfacl's order, or None where the file has none."""
    text = acl(path)
    return None if text is None else ",".join(text.split())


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


def copy_of(base, layout, ids, mode=None, entries=None, directory=f"u:{SHARER.uid}:rwx"):
    """U's store laid out as `layout` without its lock.mdb, as a copy or a
    restored backup is, its data.mdb given the permission bits `mode` and
    then the ACL entries `entries` (with `directory`'s on the directory,
    see share) where given."""
    store = made(base, layout, ids)
    os.remove(os.path.join(store, "lock.mdb"))
    if mode is not None:
        os.chmod(os.path.join(store, "data.mdb"), mode)
    if entries:
        share(store, entries, directory)
    return store


def used_by(users, store, ids):
    """Each of `users` in turn opens the store both ways, finds every claim
    and writes some."""
    for user in users:
        seen = part(user, "use", store, ids)
        assert seen["missing"] == [], user
        assert seen["count"] == len(ids), user


def kept_out(users, store, ids):
    """Each of `users` may neither read and write data.mdb nor lock.mdb, so
    that it may not open the store, nor write its lock table."""
    for user in users:
        files = part(user, "try_files", store, ids)["files"]
        assert all(seen.startswith("PermissionError") for seen in files.values()), (user, files)


# The texts of a refused open, after the context each way of opening gives.
PREFIXES = {
    "KovaStore": "ValueError: ProvenanceError: open LMDB environment: ",
    "open_read_only": "RuntimeError: ProvenanceError: open read-only LMDB: ",
    "merge_from": "RuntimeError: ProvenanceError: open source LMDB: ",
}
KEEPS_OUT = "whose lock.mdb would keep the owner out, as"
NO_NUMBER = " (no number in this user namespace)"


def each_way(text, hows=PREFIXES):
    """The text `text` after the context each of `hows` gives it."""
    return {how: PREFIXES[how] + text for how in hows}


def refused(group, mode, why, opener=MEMBER, owner=OWNER.uid):
    """The texts, each way, of a first open by `opener` (neither root nor
    the owner) refused for the reason `why`, of a data.mdb of user `owner`
    and group `group` with the permissions `mode` (as the text writes them)."""
    text = (f"data.mdb belongs to user {owner} and group {group}, mode {mode}, and this "
            f"process is user {opener.uid}, {why}: open the store first as its owner or as root")
    return each_way(text)
IN_MOVED_TO, IN_CREATE = 0x80, 0x100
EVENT = struct.Struct("iIII")  # struct inotify_event, before its name


@contextlib.contextmanager
def names_made_in(directory):
    """The names made in `directory` (created, linked or moved there) while
    the block runs, as a list filled when it ends. The kernel queues each
    event, so a file made and removed again is among them."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    if fd < 0:
        raise OSError(ctypes.get_errno(), "inotify_init1")
    try:
        if libc.inotify_add_watch(fd, os.fsencode(directory), IN_CREATE | IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")
        names = []
        yield names
        queued = b""
        while True:
            try:
                queued += os.read(fd, 1 << 16)
            except BlockingIOError:
                break
        while queued:
            length = EVENT.unpack_from(queued)[3]
            names.append(queued[EVENT.size:EVENT.size + length].rstrip(b"\0").decode())
            queued = queued[EVENT.size + length:]
    finally:
        os.close(fd)


def first_opens(user, store, ids, hows=PREFIXES, around=(), inside=()):
    """What each way of opening in `hows` met, tried in turn by `user` on a
    store without lock.mdb, and the names made in its directory meanwhile."""
    with names_made_in(store) as names:
        tried = {how: part(user, "try_open", store, ids, how, around, inside)["open"] for how in hows}
    return tried, names
