"""Parts of a test run as other users, on stores under a directory every
user may reach: the users and the layouts of U's store, the driver actions
a part runs (drivers.py), the files' owners and ACLs, private mount and
user namespaces to run a part in, and the first opens of a store without
lock.mdb with the names they made in its directory. Each user's part runs under that user's ids, so
that pytest itself keeps its own."""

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
ROOT = User(0, 0, ())
OWNER = User(40001, H, (G,))     # U: the store's owner, a member of G
MEMBER = User(40002, 40012, (G,))  # M: a member of G, not of H
SHARER = User(40003, 40013, ())  # U3: in neither group, given access by an ACL entry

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


def in_namespace(unshare, *mounts):
    """A command prefix that runs its program in a private mount namespace
    (the unshare fixture's command) after mounting each of `mounts` (mount's
    arguments) there."""
    script = "".join(f"mount {shlex.join(mount)} && " for mount in mounts) + 'exec "$@"'
    return (*unshare, "sh", "-c", script, "sh")


def owners(store):
    """Each file of the store: its owner, group and permission bits."""
    return {name: (s.st_uid, s.st_gid, stat.S_IMODE(s.st_mode))
            for name in os.listdir(store) for s in [os.stat(os.path.join(store, name))]}


def setfacl(*args):
    subprocess.run(["setfacl", *args], check=True)


def share(store, entries):
    """Gives each file of the store the ACL entries `entries` (setfacl -m's
    argument) and U3 the directory."""
    setfacl("-m", f"u:{SHARER.uid}:rwx", store)
    for name in os.listdir(store):
        setfacl("-m", entries, os.path.join(store, name))


def acl(path):
    """The access ACL of the file at `path` as getfacl shows it, or None
    where the file has none (only its permission bits)."""
    try:
        os.getxattr(path, "system.posix_acl_access")
    except OSError as error:
        if error.errno == errno.ENODATA:
            return None
        raise
    return subprocess.run(["getfacl", "-cnpE", path],
                          capture_output=True, text=True, check=True).stdout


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
    """Each of `users` in turn opens the store both ways, finds every claim
    and writes some."""
    for user in users:
        seen = part(user, "use", store, ids)
        assert seen["missing"] == [], user
        assert seen["count"] == len(ids), user


# The texts of a refused open, after the context each way of opening gives.
PREFIXES = {
    "KovaStore": "ValueError: ProvenanceError: open LMDB environment: ",
    "open_read_only": "RuntimeError: ProvenanceError: open read-only LMDB: ",
    "merge_from": "RuntimeError: ProvenanceError: open source LMDB: ",
}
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
