"""Metadata: constraints and schemas round trip through JSON, vocabularies
through plain dicts; refusals register nothing; everything registered
survives close, and release without close, on LMDB."""

import gc
import json
import sys

import pytest

import quorix_kova

K = quorix_kova.KovaStore
JSON_KINDS = [("register_predicate", "get_predicate_constraints"),
              ("register_payload_schema", "get_payload_schemas")]


def nested_list(depth):
    value = []
    for _ in range(depth - 1):
        value = [value]
    return value


@pytest.mark.parametrize("method, signature", [
    ("register_predicate", "($self, predicate_id, constraints)"),
    ("register_payload_schema", "($self, schema_id, schema)"),
    ("register_vocabulary", "($self, namespace, vocab)"),
    ("get_registered_vocabularies", "($self)"),
    ("get_predicate_constraints", "($self)"),
    ("get_payload_schemas", "($self)"),
])
def test_signatures(method, signature):
    assert getattr(K, method).__text_signature__ == signature


def test_a_new_store_has_no_metadata(store):
    assert store.get_registered_vocabularies() == {}
    assert store.get_predicate_constraints() == {}
    assert store.get_payload_schemas() == {}


@pytest.mark.parametrize("register, read", JSON_KINDS)
@pytest.mark.parametrize("given, expected", [
    ({"b": 1, "a": (1, 2)}, {"a": [1, 2], "b": 1}),
    ({"z": {"y": [{"b": True, "a": None}], "x": "\u00e9\U0001f600"}},
     {"z": {"x": "\u00e9\U0001f600", "y": [{"a": None, "b": True}]}}),
    ({1: "x"}, {"1": "x"}),
    ({1: "x", "1": "y"}, {"1": "y"}),
    (None, None),
    ([2.0, 0.5, -0.0, 1e300], [2.0, 0.5, -0.0, 1e300]),
    ([2**64 - 1, -2**63], [2**64 - 1, -2**63]),
    ([2**64, -2**63 - 1], [float(2**64), float(-2**63 - 1)]),
    (nested_list(127), nested_list(127)),
])
def test_json_round_trip(store, register, read, given, expected):
    getattr(store, register)("id", given)
    back = getattr(store, read)()
    # json.dumps tells 2.0 from 2 and shows the key order.
    assert json.dumps(back) == json.dumps({"id": expected})


@pytest.mark.parametrize("register, read", JSON_KINDS)
@pytest.mark.parametrize("bad, error, start", [
    ([float("nan")], ValueError, "expected value"),
    ({"k": float("inf")}, ValueError, "expected value"),
    (-float("inf"), ValueError, "invalid number"),
    (nested_list(128), ValueError, "recursion limit exceeded"),
    ({1, 2}, TypeError, "Object of type set is not JSON serializable"),
])
def test_refused_values_leave_the_entry_untouched(store, register, read, bad, error, start):
    getattr(store, register)("id", {"kept": 1})
    with pytest.raises(error) as raised:
        getattr(store, register)("id", bad)
    assert str(raised.value).startswith(start)
    assert getattr(store, read)() == {"id": {"kept": 1}}


@pytest.mark.parametrize("register, id_name", [("register_predicate", "predicate_id"),
                                               ("register_payload_schema", "schema_id")])
def test_the_id_is_converted_before_the_value(store, register, id_name):
    with pytest.raises(TypeError) as raised:
        getattr(store, register)(1, {1, 2})
    assert str(raised.value) == f"argument '{id_name}': 'int' object cannot be converted to 'PyString'"


def test_parse_error_names_its_position(store):
    with pytest.raises(ValueError) as raised:
        store.register_predicate("p", [1, float("nan")])
    assert str(raised.value) == "expected value at line 1 column 5"


def test_two_ids_two_entries_and_the_second_registration_wins(store):
    store.register_predicate("p", 1)
    store.register_predicate("q", 2)
    store.register_predicate("p", 3)
    assert store.get_predicate_constraints() == {"p": 3, "q": 2}
    assert store.get_payload_schemas() == {}


def test_replaced_json_functions_run_under_the_borrow(store, monkeypatch):
    monkeypatch.setattr(json, "dumps", lambda value: store.count_claims())
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        store.register_predicate("p", 1)
    monkeypatch.undo()
    store.register_predicate("p", 1)
    monkeypatch.setattr(json, "loads", lambda text: store.register_predicate("q", 2))
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        store.get_predicate_constraints()
    monkeypatch.setattr(json, "dumps", lambda value: b"1")
    with pytest.raises(TypeError, match="'bytes' object cannot be converted to 'PyString'"):
        store.register_payload_schema("s", 1)


EMPTY = {"entity_types": [], "predicate_types": [], "source_types": []}


@pytest.mark.parametrize("vocab, expected", [
    ({"entity_types": ("gene", "drug")}, dict(EMPTY, entity_types=["gene", "drug"])),
    ({"source_types": ["s", "s", ""], "other": ["x"]}, dict(EMPTY, source_types=["s", "s", ""])),
    ({}, EMPTY),
])
def test_vocabulary_replaces_the_namespace_entry(store, vocab, expected):
    store.register_vocabulary("n", {"predicate_types": ["old"]})
    store.register_vocabulary("m", {"entity_types": ["other"]})
    assert store.register_vocabulary("n", vocab) is None
    vocabularies = store.get_registered_vocabularies()
    assert vocabularies["n"] == expected
    assert list(vocabularies["n"]) == ["entity_types", "predicate_types", "source_types"]
    assert vocabularies["m"]["entity_types"] == ["other"]


@pytest.mark.parametrize("vocab, message", [
    (None, "'NoneType' object cannot be converted to 'PyDict'"),
    ([("entity_types", ["gene"])], "'list' object cannot be converted to 'PyDict'"),
    ({"entity_types": "gene"}, "Can't extract `str` to `Vec`"),
    ({"entity_types": ["gene", 1]}, "'int' object cannot be converted to 'PyString'"),
    ({"entity_types": ["gene"], "other": 1}, "'int' object cannot be converted to 'Sequence'"),
    ({"entity_types": ["gene"], 1: ["x"]}, "'int' object cannot be converted to 'PyString'"),
])
def test_malformed_vocabulary_raises_and_keeps_the_registered_one(store, vocab, message):
    store.register_vocabulary("n", {"predicate_types": ["old"]})
    with pytest.raises(TypeError) as raised:
        store.register_vocabulary("n", vocab)
    assert str(raised.value) == "argument 'vocab': " + message
    assert store.get_registered_vocabularies() == {"n": dict(EMPTY, predicate_types=["old"])}


def test_vocabulary_namespace_must_be_text(store):
    with pytest.raises(TypeError, match="^argument 'namespace': "):
        store.register_vocabulary(None, {})
    assert store.get_registered_vocabularies() == {}


def register_all(kova):
    kova.register_vocabulary("n", {"source_types": ["s"]})
    kova.register_predicate("p", {"max": 2.0})
    kova.register_payload_schema("s", {"type": "object"})


def metadata(kova):
    return (kova.get_registered_vocabularies(), kova.get_predicate_constraints(),
            kova.get_payload_schemas())


REGISTERED = ({"n": dict(EMPTY, source_types=["s"])}, {"p": {"max": 2.0}},
              {"s": {"type": "object"}})


@pytest.mark.parametrize("let_go", ["close", "release"])
def test_metadata_survives_reopening(db_path, let_go):
    kova = K(db_path)
    register_all(kova)
    if let_go == "close":
        kova.close()
    del kova  # without close(), releasing the object must flush
    gc.collect()
    reopened = K.open_read_only(db_path)
    try:
        assert metadata(reopened) == REGISTERED
    finally:
        reopened.close()


def test_read_only_store_drops_registrations(db_path):
    with K(db_path) as kova:
        register_all(kova)
    reader = K.open_read_only(db_path)
    try:
        assert reader.register_predicate("p", 5) is None
        assert reader.register_payload_schema("t", 1) is None
        assert reader.register_vocabulary("n", {}) is None
        assert metadata(reader) == REGISTERED
    finally:
        reader.close()


def test_registration_after_close_is_kept_in_memory_until_close_faults(db_path, monkeypatch):
    kova = K(db_path)
    assert kova.close() is None
    assert kova.close() is None
    register_all(kova)
    assert metadata(kova) == REGISTERED
    with pytest.raises(BaseException) as raised:
        kova.close()
    fault = raised.value
    assert type(fault).__name__ == "PanicException"
    assert fault.args == ("LMDB environment already closed",)
    # Releasing a closed store does not try that flush again: nothing is
    # reported.
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    del kova, raised, fault
    gc.collect()
    assert unraisable == []
