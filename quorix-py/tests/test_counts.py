"""Counter analytics and stats from Python: signatures, result shapes, the
switches that send the analytics to the visible claims, argument errors
and the closed store."""

import pytest

import quorix_kova
from conftest import Entity, Predicate, Provenance, claim

K = quorix_kova.KovaStore


def link(claim_id, subject, predicate, obj, confidence, source="s1"):
    return claim(claim_id, subject=Entity(subject), object=Entity(obj),
                 predicate=Predicate(predicate, "causal"), confidence=confidence,
                 provenance=Provenance(source_id=source))


@pytest.fixture
def counted(store):
    """x -pa-> y twice (0.5, 1.0) and x -pb-> y once (0.25), all from s1;
    x and y registered genes."""
    store.insert_claims_batch([
        link("a1", "x", "pa", "y", 0.5),
        link("a2", "x", "pa", "y", 1.0),
        link("b1", "x", "pb", "y", 0.25),
    ])
    store.upsert_entity("x", "gene")
    store.upsert_entity("y", "gene")
    return store


@pytest.mark.parametrize("method, signature, doc", [
    ("stats", "($self)", None),
    ("predicate_counts", "($self)",
     "Count claims per predicate_id. Returns dict {predicate_id: count}."),
    ("source_id_counts", "($self)",
     "Count claims per source_id. Returns dict {source_id: count}."),
    ("find_contradictions", "($self, pred_a, pred_b)",
     "Find contradictions: (subject, object) pairs under both pred_a and pred_b.\n"
     "Returns list of (subject_id, object_id, count_a, count_b, avg_conf_a, avg_conf_b)."),
    ("gap_analysis", "($self, entity_type, expected_predicates, limit=0)",
     "Gap analysis: entities of a type missing expected predicates.\n"
     "Returns list of (entity_id, [missing_pred_ids])."),
    ("entity_predicate_counts", "($self, entity_id)",
     "Get predicate_id \u2192 count for a single entity.\n"
     "Returns list of (predicate_id, count) sorted by count desc."),
    ("entity_source_counts", "($self, entity_id)",
     "Get source_id \u2192 (count, avg_confidence) for a single entity.\n"
     "Returns list of (source_id, count, avg_confidence) sorted by count desc."),
    ("find_single_source_entities", "($self, min_claims=5)",
     "Find entities with exactly one distinct source and >= min_claims total claims.\n"
     "Returns list of entity ID strings. Single Kova-side scan \u2014 no per-entity "
     "roundtrip."),
])
def test_signatures_and_docs(method, signature, doc):
    function = getattr(K, method)
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc


def test_results(counted):
    assert counted.predicate_counts() == {"pa": 2, "pb": 1}
    assert counted.source_id_counts() == {"s1": 3}
    assert counted.entity_predicate_counts("x") == [("pa", 2), ("pb", 1)]
    assert counted.entity_source_counts("y") == [("s1", 3, pytest.approx(1.75 / 3))]
    assert counted.find_contradictions("pa", "pb") == [("x", "y", 2, 1, 0.75, 0.25)]
    assert counted.gap_analysis("gene", ("pa", "pc")) == [("x", ["pc"]), ("y", ["pc"])]
    assert counted.gap_analysis("gene", ["pa", "pb", "pc"], limit=1) == [("x", ["pc"])]
    assert counted.find_single_source_entities() == []
    assert sorted(counted.find_single_source_entities(min_claims=3)) == ["x", "y"]


def test_stats(counted):
    stats = counted.stats()
    assert list(stats) == ["total_claims", "entity_count", "entity_types", "predicate_types",
                           "source_types", "reader_slots_used", "reader_slots_max"]
    assert {key: stats[key] for key in list(stats)[:5]} == {
        "total_claims": 3, "entity_count": 2, "entity_types": {"gene": 2},
        "predicate_types": {"causal": 3}, "source_types": {"paper": 3}}
    assert stats["reader_slots_max"] == 512
    assert 0 < stats["reader_slots_used"] <= stats["reader_slots_max"]


def test_retracted_claims_leave_the_per_claim_analytics(counted):
    counted.retract_claim("b1")
    assert counted.find_contradictions("pa", "pb") == []
    assert counted.entity_predicate_counts("x") == [("pa", 2)]
    assert counted.predicate_counts() == {"pa": 2, "pb": 1}
    counted.set_include_retracted(True)
    assert counted.find_contradictions("pa", "pb") == [("x", "y", 2, 1, 0.75, 0.25)]


@pytest.mark.parametrize("call, error, message", [
    (lambda s: s.gap_analysis("gene", "pa"), TypeError,
     "argument 'expected_predicates': Can't extract `str` to `Vec`"),
    (lambda s: s.gap_analysis("gene", ["pa"], -1), OverflowError,
     "can't convert negative int to unsigned"),
    (lambda s: s.find_single_source_entities(1.5), TypeError,
     "argument 'min_claims': 'float' object cannot be interpreted as an integer"),
    (lambda s: s.find_contradictions("pa"), TypeError,
     "KovaStore.find_contradictions() missing 1 required positional argument: 'pred_b'"),
    (lambda s: s.entity_source_counts(entity_id=1), TypeError,
     "argument 'entity_id': 'int' object cannot be converted to 'PyString'"),
])
def test_argument_errors(store, call, error, message):
    with pytest.raises(error) as raised:
        call(store)
    assert str(raised.value) == message


@pytest.mark.parametrize("call", [
    lambda s: s.stats(),
    lambda s: s.predicate_counts(),
    lambda s: s.source_id_counts(),
    lambda s: s.entity_predicate_counts("x"),
    lambda s: s.entity_source_counts("x"),
    lambda s: s.find_contradictions("pa", "pb"),
    lambda s: s.gap_analysis("gene", ["pa"]),
    lambda s: s.find_single_source_entities(),
])
def test_closed_store_panics(db_path, call):
    kova = K(db_path)
    kova.close()
    with pytest.raises(BaseException) as raised:
        call(kova)
    assert type(raised.value).__name__ == "PanicException"
    assert "LMDB environment already closed" in str(raised.value)
