"""KovaStore.in_memory(): the constructor, the method table it completes, a
lifecycle that never ends the store, the constant maintenance answers, and a
store that lives and dies in memory."""

import gc
import os
import types

import pytest

import quorix_kova
from conftest import claim, same_as

K = quorix_kova.KovaStore


@pytest.fixture
def memory():
    return K.in_memory()


def test_constructor_signature_doc_and_arguments():
    assert K.in_memory.__text_signature__ == "()"
    assert K.in_memory.__doc__ == "Create an in-memory store (no persistence)."
    with pytest.raises(TypeError, match=r"^KovaStore.in_memory\(\) takes no arguments \(1 given\)$"):
        K.in_memory(1)
    with pytest.raises(TypeError, match="takes no keyword arguments"):
        K.in_memory(path="x")


def test_method_table_is_complete():
    methods = {name: value for name, value in vars(K).items()
               if isinstance(value, (types.MethodDescriptorType, staticmethod))}
    assert len(methods) == 78
    assert sorted(name for name, value in methods.items()
                  if isinstance(value, staticmethod)) == ["in_memory", "open_read_only"]
    assert list(methods)[:2] == ["in_memory", "open_read_only"]


def test_two_stores_share_nothing():
    first, second = K.in_memory(), K.in_memory()
    first.insert_claim(same_as("s1", "x", "y"))
    first.upsert_entity("e1", "gene", "One")
    first.register_predicate("p", {"a": 1})
    first.set_namespace_filter(["ns"])
    assert second.count_claims() == 0
    assert second.get_entity("e1") is None
    assert second.get_predicate_constraints() == {}
    assert second.get_alias_group("y") == {"y"}
    assert second.get_namespace_filter() == []


def test_lifecycle_calls_succeed_and_leave_it_usable(memory):
    memory.insert_claim(claim("c1"))
    assert memory.checkpoint() is None
    assert memory.close() is None
    assert memory.close() is None
    with memory as entered:
        assert entered is memory
        assert entered.insert_claim(claim("c2")) is True
    assert [c["claim_id"] for c in memory.all_claims()] == ["c1", "c2"]
    assert memory.is_read_only() is False


@pytest.mark.parametrize("call, expected", [
    (lambda s: s.schema_version(), 3),
    (lambda s: s.reader_info(), (0, 0)),
    (lambda s: s.reader_check(), 0),
    (lambda s: s.compact(), False),
    (lambda s: s.purge_source("src-1"), 0),
    (lambda s: s.rebuild_causal_adj(), 0),
    (lambda s: s.backfill_pred_id_counts(), 0),
    (lambda s: s.backfill_claim_summaries(), 0),
    (lambda s: s.backfill_analytics_counters(), 0),
    (lambda s: s.rebuild_counters(), None),
    (lambda s: s.clear_aliases(), None),
    (lambda s: s.set_bulk_load_mode(True), None),
])
def test_maintenance_answers_constants_and_changes_nothing(memory, call, expected):
    memory.insert_claim(same_as("s1", "x", "y"))
    memory.insert_claim(claim("c1"))
    assert call(memory) == expected
    assert memory.count_claims() == 2
    assert memory.resolve("x") == memory.resolve("y")
    assert memory.source_id_counts() == {"src-1": 2}


def test_merge_from_is_refused(memory, db_path):
    K(db_path).close()
    with pytest.raises(RuntimeError) as raised:
        memory.merge_from(db_path)
    assert str(raised.value) == "ProvenanceError: merge_from is only supported on LMDB backends"


def test_release_discards_everything_and_writes_no_file(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    memory = K.in_memory()
    memory.insert_claim(claim("c1"))
    memory.register_predicate("p", {})
    memory.checkpoint()
    memory.close()
    del memory
    gc.collect()
    assert os.listdir(tmp_path) == []
