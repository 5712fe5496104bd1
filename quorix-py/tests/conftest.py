"""Claim objects as callers build them, a fresh store per test, and an index
value that calls back into the store."""

import dataclasses
import enum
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


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "db")


@pytest.fixture
def store(db_path):
    kova = quorix_kova.KovaStore(db_path)
    yield kova
    kova.close()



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
