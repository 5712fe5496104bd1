"""Maintenance methods: purge_source, clear_aliases, the counter and index
rebuilds, the backfills, compaction and the reader slots."""

import pytest

import quorix_kova
from conftest import Predicate, Provenance, claim, same_as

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


def test_compact_and_reader_slots(store):
    store.insert_claim(claim("c1"))
    assert store.compact() is True
    assert store.compact() is True
    assert store.reader_check() == 0
    used, max_slots = store.reader_info()
    assert 0 <= used <= max_slots == 512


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
