"""Claim objects as callers build them, a fresh store per test, an index
value that calls back into the store, and a store's calls made by another
process."""

import dataclasses
import enum
import hashlib
import json
import os
import subprocess
import sys
import threading
import time
from typing import Any, Optional

import pytest

import quorix_kova


class Status(enum.Enum):
    ACTIVE = "active"
    DISPUTED = "disputed"


@dataclasses.dataclass
class Entity:
    id: str
    entity_type: str = "gene"
    display_name: Any = ""
    external_ids: Any = None


@dataclasses.dataclass
class Predicate:
    id: str = "activates"
    predicate_type: str = "causal"


@dataclasses.dataclass
class Provenance:
    source_type: str = "paper"
    source_id: str = "src-1"
    method: Any = None
    chain: Any = dataclasses.field(default_factory=list)
    model_version: Any = None
    organization: Any = None
    project: Any = None
    agent_id: Any = None
    source_version: Any = None
    labels: Any = dataclasses.field(default_factory=dict)


@dataclasses.dataclass
class Payload:
    schema_ref: str
    data: Any


@dataclasses.dataclass
class Claim:
    claim_id: str
    content_id: str = "content-1"
    subject: Entity = dataclasses.field(default_factory=lambda: Entity("a"))
    predicate: Predicate = dataclasses.field(default_factory=Predicate)
    object: Entity = dataclasses.field(default_factory=lambda: Entity("b"))
    confidence: Any = 0.5
    provenance: Provenance = dataclasses.field(default_factory=Provenance)
    payload: Optional[Payload] = None
    timestamp: Any = 100
    status: Any = Status.ACTIVE
    namespace: Any = ""
    expires_at: Any = 0


def claim(claim_id="c1", **fields):
    return Claim(claim_id, **fields)


def claims(prefix, n):
    return [claim(f"{prefix}{i}") for i in range(n)]


def pages_to_free(kova):
    """Writes 2,000 claims of the source "bulk" and purges them, so that a
    compact() has pages to free and replaces data.mdb; returns how many
    were purged."""
    kova.insert_claims_batch([claim(f"bulk{i}", provenance=Provenance(source_id="bulk"))
                              for i in range(2000)])
    return kova.purge_source("bulk")


def digest(path):
    """The SHA-256 of the file at `path`, to tell it is left byte for byte."""
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def same_as(claim_id, a, b):
    return Claim(claim_id, subject=Entity(a), object=Entity(b),
                 predicate=Predicate("same_as", "identity"))


class CallsBack:
    """An index value whose conversion calls back into the store."""

    def __init__(self, callback):
        self.callback = callback

    def __index__(self):
        self.callback()
        return 0


TESTS_DIR = os.path.dirname(os.path.abspath(__file__))

# Run by another process: argv is the tests' directory, a store path, an
# action and what the action takes (for "census" the claim ids to look for,
# for "merge_into" the target's path).
ELSEWHERE = """
import json, sys
sys.path.insert(0, sys.argv[1])
import quorix_kova
from conftest import claim
K = quorix_kova.KovaStore
path, action, rest = sys.argv[2], sys.argv[3], sys.argv[4:]


def result():
    if action == "open_read_only":
        return K.open_read_only(path).count_claims()
    if action == "merge_into":
        return K(rest[0]).merge_from(path)
    store = K(path)
    try:
        if action == "census":
            found = [i for i in rest if store.get_claim(i) is not None]
            return json.dumps({"count": store.count_claims(), "found": found})
        if action == "make":
            store.insert_claims_batch([claim(f"theirs{i}") for i in range(5)])
            return store.count_claims()
        return getattr(store, action)()
    finally:
        store.close()


try:
    print(result())
except (RuntimeError, ValueError) as error:
    print(error)
"""


def elsewhere(path, action, *args):
    """What another process printed after doing `action` with the store at
    `path`, or the text of the RuntimeError or ValueError it met: "census"
    (of the claim ids `args`), "make" (claims theirs0..theirs4 added; the
    count), "open_read_only" (the count), "merge_into" (the store merged into
    the one at `args[0]`) or the name of a method called without arguments."""
    done = subprocess.run([sys.executable, "-c", ELSEWHERE, TESTS_DIR, str(path), action,
                           *map(str, args)],
                          capture_output=True, text=True, check=True, timeout=120)
    return done.stdout.strip()


def opened_with(path, prefix, n):
    """A store opened at `path` holding n claims named prefix0, prefix1, ..."""
    store = quorix_kova.KovaStore(str(path))
    store.insert_claims_batch(claims(prefix, n))
    return store


def outcome(call):
    """What `call` returned (its repr), or the text of the RuntimeError or
    ValueError it raised."""
    try:
        return repr(call())
    except (RuntimeError, ValueError) as error:
        return str(error)


def census(path, *ids):
    """How many claims the store at `path` holds and which of `ids`, as a
    fresh process finds them."""
    return json.loads(elsewhere(path, "census", *ids))


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "db")


@pytest.fixture
def store(db_path):
    kova = quorix_kova.KovaStore(db_path)
    yield kova
    kova.close()


@pytest.fixture(scope="module")
def unshare(tmp_path_factory):
    """The command that runs a program in a private mount namespace where it
    may bind-mount: `unshare -m` as root, `unshare -rm` where unprivileged
    user namespaces are allowed."""
    probe = str(tmp_path_factory.mktemp("probe"))
    for command in (["unshare", "-m"], ["unshare", "-rm"]):
        try:
            tried = subprocess.run([*command, "mount", "--bind", probe, probe], capture_output=True)
        except FileNotFoundError:
            break
        if tried.returncode == 0:
            return command
    pytest.skip("no private mount namespace to bind-mount in: "
                "neither `unshare -m` nor `unshare -rm` works here")



def writer_conflicts_during(store, call, seconds=10):
    """Repeats `call(store)` while another thread tries an exclusive method
    (resolve); returns the borrow error that thread met first, as a list (empty
    when it never met one in time). A conflict shows that the interpreter lock
    was released during the call while its borrow was held."""
    seen = []
    stop = threading.Event()

    def writer():
        while not stop.is_set() and not seen:
            try:
                store.resolve("x")
            except RuntimeError as error:
                seen.append(str(error))

    thread = threading.Thread(target=writer)
    thread.start()
    deadline = time.monotonic() + seconds
    try:
        while not seen and time.monotonic() < deadline:
            call(store)
    finally:
        stop.set()
        thread.join()
    return seen
