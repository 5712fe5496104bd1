"""Administration: schema_version, the three switches and their effect on
queries, the namespace filter reader, and the argument-checking raw_query and
warm_caches."""

import pytest

import quorix_kova
from conftest import CallsBack, claim

K = quorix_kova.KovaStore


@pytest.mark.parametrize("method, signature", [
    ("schema_version", "($self)"),
    ("set_bulk_load_mode", "($self, enabled)"),
    ("set_include_retracted", "($self, include)"),
    ("set_namespace_filter", "($self, namespaces)"),
    ("get_namespace_filter", "($self)"),
    ("raw_query", "($self, _query, _params=None)"),
    ("warm_caches", "($self)"),
])
def test_signatures(method, signature):
    assert getattr(K, method).__text_signature__ == signature


def test_doc_keeps_its_non_ascii_text():
    assert K.set_bulk_load_mode.__doc__ == (
        "Enable or disable bulk load mode. Skips analytics counters during insert\n"
        "for ~2.5\u00d7 throughput. Call rebuild_counters() after loading is complete.")


@pytest.mark.parametrize("call, error, message", [
    (lambda s: s.set_bulk_load_mode(1), TypeError,
     "argument 'enabled': 'int' object cannot be converted to 'PyBool'"),
    (lambda s: s.set_include_retracted(include=None), TypeError,
     "argument 'include': 'NoneType' object cannot be converted to 'PyBool'"),
    (lambda s: s.set_namespace_filter("ab"), TypeError,
     "argument 'namespaces': Can't extract `str` to `Vec`"),
    (lambda s: s.set_namespace_filter(["a", 1]), TypeError,
     "argument 'namespaces': 'int' object cannot be converted to 'PyString'"),
    (lambda s: s.set_namespace_filter(5), TypeError,
     "argument 'namespaces': 'int' object cannot be converted to 'Sequence'"),
    (lambda s: s.raw_query(1), TypeError,
     "argument '_query': 'int' object cannot be converted to 'PyString'"),
    (lambda s: s.raw_query("q", []), TypeError,
     "argument '_params': 'list' object cannot be converted to 'PyDict'"),
    (lambda s: s.raw_query(), TypeError,
     "KovaStore.raw_query() missing 1 required positional argument: '_query'"),
    (lambda s: s.warm_caches(1), TypeError, "KovaStore.warm_caches() takes no arguments (1 given)"),
])
def test_argument_errors_change_nothing(store, call, error, message):
    store.set_namespace_filter(["kept"])
    with pytest.raises(error) as raised:
        call(store)
    assert str(raised.value) == message
    assert store.get_namespace_filter() == ["kept"]


def test_raw_query_accepts_any_params_mapping_and_returns_a_new_list(store):
    class Params(dict):
        pass

    first = store.raw_query("MATCH (n) RETURN n")
    first.append(1)
    assert store.raw_query("x", None) == [] and store.raw_query("x", Params(a=1)) == []
    assert store.raw_query(_query="x", _params={}) == []
    assert store.warm_caches() is None


def test_schema_version_is_the_stamp_of_the_database(db_path):
    with K(db_path) as kova:
        assert kova.schema_version() == 4
    reader = K.open_read_only(db_path)
    try:
        assert reader.schema_version() == 4
    finally:
        reader.close()


def test_namespace_filter_hides_claims_and_is_kept_as_given(store):
    store.insert_claim(claim("c1", namespace="a"))
    store.insert_claim(claim("c2", namespace="b"))
    store.insert_claim(claim("c3"))
    store.set_namespace_filter(("a", ""))
    assert store.get_namespace_filter() == ["a", ""]
    assert sorted(c["claim_id"] for c in store.all_claims()) == ["c1", "c3"]
    store.set_namespace_filter(["b", "a", "b"])
    assert store.get_namespace_filter() == ["b", "a", "b"]
    assert sorted(c["claim_id"] for c in store.claims_for("a")) == ["c1", "c2"]
    store.set_namespace_filter([])
    assert store.get_namespace_filter() == []
    assert store.count_claims() == 3 and len(store.all_claims()) == 3


def test_include_retracted_shows_tombstoned_claims(store):
    store.insert_claim(claim("c1"))
    store.insert_claim(claim("c2"))
    store.retract_claim("c1")
    assert [c["claim_id"] for c in store.all_claims()] == ["c2"]
    store.set_include_retracted(True)
    assert [(c["claim_id"], c["status"]) for c in store.all_claims()] == [
        ("c1", "tombstoned"), ("c2", "active")]
    store.set_include_retracted(False)
    assert [c["claim_id"] for c in store.all_claims()] == ["c2"]


def test_bulk_load_mode_still_stores_queryable_claims(store):
    store.set_bulk_load_mode(True)
    assert store.insert_claim(claim("c1")) is True
    assert store.insert_claims_batch([claim("c2"), claim("c3", content_id="content-3")]) == 2
    store.set_bulk_load_mode(False)
    assert store.insert_claim(claim("c4")) is True
    assert sorted(c["claim_id"] for c in store.claims_for("a")) == ["c1", "c2", "c3", "c4"]
    assert store.corroboration_count("content-1") == 3
    assert store.neighbors("a") == ["b"]


def test_switches_work_after_close_and_schema_version_does_not(db_path):
    kova = K(db_path)
    kova.close()
    assert kova.set_namespace_filter(["n"]) is None
    assert kova.get_namespace_filter() == ["n"]
    assert kova.set_include_retracted(True) is None
    assert kova.set_bulk_load_mode(True) is None
    assert kova.raw_query("q") == [] and kova.warm_caches() is None
    with pytest.raises(BaseException) as raised:
        kova.schema_version()
    assert type(raised.value).__name__ == "PanicException"


@pytest.mark.parametrize("method, args, exclusive", [
    ("set_bulk_load_mode", (True,), True),
    ("set_include_retracted", (True,), True),
    ("set_namespace_filter", ([],), True),
    ("schema_version", (), False),
    ("get_namespace_filter", (), False),
    ("raw_query", ("q",), False),
    ("warm_caches", (), False),
])
def test_borrow_kinds(store, method, args, exclusive):
    """Called while another method holds the shared borrow."""
    call = lambda: getattr(store, method)(*args)  # noqa: E731
    if exclusive:
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            store.all_claims(CallsBack(call))
    else:
        store.all_claims(CallsBack(call))
