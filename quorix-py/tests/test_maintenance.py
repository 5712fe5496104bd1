"""Maintenance methods: purge_source, clear_aliases, the counter and index
rebuilds, the backfills, compaction and the reader slots."""

import os
import subprocess
import sys

import pytest

import quorix_kova
from conftest import Entity, Predicate, Provenance, claim, same_as

K = quorix_kova.KovaStore

READ_ONLY = "ReadOnlyError: store is read-only"


@pytest.mark.parametrize("method, signature", [
    ("compact", "($self)"),
    ("reader_check", "($self)"),
    ("reader_info", "($self)"),
    ("purge_source", "($self, source_id)"),
    ("clear_aliases", "($self)"),
    ("rebuild_counters", "($self)"),
    ("rebuild_causal_adj", "($self)"),
    ("backfill_pred_id_counts", "($self)"),
    ("backfill_claim_summaries", "($self)"),
    ("backfill_analytics_counters", "($self)"),
])
def test_signatures(method, signature):
    assert getattr(K, method).__text_signature__ == signature


def test_reader_info_doc_keeps_its_dash():
    assert "live *and* stale slots \u2014 call `reader_check()`" in K.reader_info.__doc__


def sourced(claim_id, source_id):
    return claim(claim_id, provenance=Provenance(source_id=source_id))


def test_purge_source_deletes_claims_and_rebuilds_aliases(store):
    store.insert_claims_batch([sourced("x1", "X"), sourced("k1", "K"),
                               same_as("ab", "a", "b")])
    assert store.resolve("b") == store.resolve("a")
    assert store.purge_source("src-1") == 1  # the same_as claim's source
    assert store.resolve("b") == "b"
    assert store.purge_source("X") == 1
    assert store.get_claim("x1") is None
    assert store.claims_by_source_id("X") == []
    assert store.source_id_counts()["X"] == 1  # counters keep the purged claim
    assert [c["claim_id"] for c in store.all_claims()] == ["k1"]
    assert store.purge_source("X") == 0


def test_purged_numbers_are_not_reused_after_reopen(tmp_path):
    path = str(tmp_path / "db")
    store = K(path)
    store.insert_claims_batch([sourced("k1", "K"), sourced("x1", "X")])
    assert store.purge_source("X") == 1
    store.close()
    store = K(path)
    store.insert_claim(sourced("n1", "N"))
    # A reused number would surface the new claim under the purged source.
    assert store.claims_by_source_id("X") == []
    assert [c["claim_id"] for c in store.claims_by_source_id("N")] == ["n1"]


def test_bulk_load_then_repair(store):
    store.set_bulk_load_mode(True)
    store.insert_claims_batch([claim("c1"), claim("c2", predicate=Predicate("inhibits"))])
    store.set_bulk_load_mode(False)
    assert store.backfill_claim_summaries() == 2
    assert store.backfill_analytics_counters() == 2
    assert store.backfill_pred_id_counts() == 2
    assert store.backfill_claim_summaries() == 0
    assert store.rebuild_counters() is None
    assert store.rebuild_causal_adj() == 2
    assert store.clear_aliases() is None
    assert store.predicate_counts() == {"activates": 1, "inhibits": 1}


def data_size(path):
    return os.path.getsize(os.path.join(path, "data.mdb"))


def answers(store):
    return (store.all_claims(), store.claims_for("gene:7"), store.count_claims(),
            store.source_id_counts(), store.stats())


def test_compact_shrinks_a_purged_store_and_keeps_its_answers(store, db_path):
    store.insert_claims_batch(
        [claim(f"c{i}", subject=Entity(f"gene:{i}"),
               provenance=Provenance(source_id="bulk" if i < 2000 else "kept"))
         for i in range(2020)])
    assert store.purge_source("bulk") == 2000
    before, size = answers(store), data_size(db_path)
    assert store.compact() is True
    assert data_size(db_path) < size
    assert answers(store) == before
    assert not os.path.exists(os.path.join(db_path, "compact_tmp"))
    assert store.compact() is False  # nothing left to free
    assert store.insert_claim(claim("after")) is True
    assert store.count_claims() == 21


class HeldOpen:
    """Another process that holds the store open (and a reader slot) until
    it is released or killed."""

    def __init__(self, path):
        code = ("import sys, quorix_kova\n"
                f"store = quorix_kova.KovaStore({path!r})\n"
                "store.count_claims()\n"
                "print('open', flush=True)\n"
                "sys.stdin.read()\n")
        self.process = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline() == "open\n"

    def release(self):
        self.process.communicate()
        assert self.process.returncode == 0

    def kill(self):
        self.process.kill()
        self.process.communicate()


IN_USE = "ProvenanceError: database in use"


def test_compact_refuses_while_the_database_is_in_use(store, db_path):
    store.insert_claim(claim("c1"))
    other = K(db_path)
    with pytest.raises(RuntimeError) as raised:
        store.compact()
    assert raised.value.args == (IN_USE,)
    other.close()
    holder = HeldOpen(db_path)
    try:
        with pytest.raises(RuntimeError) as raised:
            store.compact()
        assert raised.value.args == (IN_USE,)
        assert store.get_claim("c1")["claim_id"] == "c1"
    finally:
        holder.release()
    assert store.compact() in (True, False)


def test_compact_refuses_a_read_only_store(db_path):
    K(db_path).close()
    store = K.open_read_only(db_path)
    with pytest.raises(RuntimeError) as raised:
        store.compact()
    assert raised.value.args == (READ_ONLY,)
    assert not os.path.exists(os.path.join(db_path, "compact_tmp"))


def test_reader_info_counts_the_slots_held_now(store, db_path):
    assert store.reader_check() == 0
    own, max_slots = store.reader_info()
    assert max_slots == 512
    holders = [HeldOpen(db_path) for _ in range(3)]
    for holder in holders:
        holder.kill()  # dies holding its reader slot
    assert store.reader_info() == (own + 3, max_slots)
    assert store.reader_check() == 3
    assert store.reader_info() == (own, max_slots)


@pytest.mark.parametrize("call", [
    lambda s: s.purge_source("src-1"),
    lambda s: s.clear_aliases(),
    lambda s: s.rebuild_causal_adj(),
])
def test_read_only_store_refuses(tmp_path, call):
    path = str(tmp_path / "db")
    K(path).close()
    store = K.open_read_only(path)
    with pytest.raises(RuntimeError) as raised:
        call(store)
    assert raised.value.args == (READ_ONLY,)
    assert store.backfill_claim_summaries() == 0  # not guarded


@pytest.mark.parametrize("call, text", [
    (lambda s: s.rebuild_counters(), "LMDB environment already closed"),
    (lambda s: s.backfill_claim_summaries(), "LMDB environment already closed"),
    (lambda s: s.purge_source("x"),
     "LMDB environment already closed \u2014 check for double-close or use-after-close bugs"),
    (lambda s: s.reader_info(),
     "LMDB environment already closed \u2014 check for double-close or use-after-close bugs"),
])
def test_after_close_faults(store, call, text):
    store.close()
    with pytest.raises(BaseException) as raised:
        call(store)
    assert type(raised.value).__name__ == "PanicException"
    assert raised.value.args == (text,)
    assert store.is_read_only() is False
