"""Argument binding and conversion: the exact TypeError texts, and the order
of binding, borrow and conversion."""

import inspect

import pytest

import quorix_kova
from conftest import Entity, claim

K = quorix_kova.KovaStore


@pytest.mark.parametrize("call, message", [
    (lambda s: K(), "KovaStore.__new__() missing 1 required positional argument: 'db_path'"),
    (lambda s: K("x", y=1), "KovaStore.__new__() got an unexpected keyword argument 'y'"),
    (lambda s: s.get_claim("a", "b"),
     "KovaStore.get_claim() takes 1 positional arguments but 2 were given"),
    (lambda s: s.all_claims(0, 0, 0),
     "KovaStore.all_claims() takes from 0 to 2 positional arguments but 3 were given"),
    (lambda s: s.claims_for("a", None, None, 0.0, 0, 0),
     "KovaStore.claims_for() takes from 1 to 5 positional arguments but 6 were given"),
    (lambda s: s.claims_for("a", None, predicate_type=None),
     "KovaStore.claims_for() got multiple values for argument 'predicate_type'"),
    (lambda s: s.claims_for(), "KovaStore.claims_for() missing 1 required positional argument: 'entity_id'"),
    (lambda s: s.claims_for_with_inverse("a", None, None, 0.0),
     "KovaStore.claims_for_with_inverse() missing 1 required positional argument: "
     "'include_inverse'"),
    (lambda s: s.claims_in_range(),
     "KovaStore.claims_in_range() missing 2 required positional arguments: 'min_ts' and 'max_ts'"),
    (lambda s: s.claims_in_range(max_ts=1),
     "KovaStore.claims_in_range() missing 1 required positional argument: 'min_ts'"),
    (lambda s: s.__exit__(),
     "KovaStore.__exit__() missing 3 required positional arguments: "
     "'_exc_type', '_exc_val', and '_exc_tb'"),
    (lambda s: K.open_read_only(path="x"),
     "KovaStore.open_read_only() got an unexpected keyword argument 'path'"),
])
def test_binding_errors(store, call, message):
    with pytest.raises(TypeError) as raised:
        call(store)
    assert str(raised.value) == message


def test_method_without_parameters_refuses_arguments(store):
    with pytest.raises(TypeError, match=r"takes no arguments \(1 given\)"):
        store.count_claims(1)


@pytest.mark.parametrize("call, error, message", [
    (lambda s: K(5), TypeError, "argument 'db_path': 'int' object cannot be converted to 'PyString'"),
    (lambda s: s.get_claim(b"c1"), TypeError,
     "argument 'claim_id': 'bytes' object cannot be converted to 'PyString'"),
    (lambda s: s.claims_for("a", min_confidence=None), TypeError,
     "argument 'min_confidence': must be real number, not NoneType"),
    (lambda s: s.claims_for_with_inverse("a", None, None, 0.0, 1), TypeError,
     "argument 'include_inverse': 'int' object cannot be converted to 'PyBool'"),
    (lambda s: s.claims_for("a", source_type=1), TypeError,
     "argument 'source_type': 'int' object cannot be converted to 'PyString'"),
    (lambda s: s.all_claims(limit=None), TypeError,
     "argument 'limit': 'NoneType' object cannot be interpreted as an integer"),
    (lambda s: s.all_claims(limit=-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda s: s.most_recent_claims(2**64), OverflowError, None),
    (lambda s: s.claims_in_range(1.5, 2), TypeError,
     "argument 'min_ts': 'float' object cannot be interpreted as an integer"),
    (lambda s: s.insert_claims_batch((claim(),)), TypeError,
     "argument 'claims': 'tuple' object cannot be converted to 'PyList'"),
    (lambda s: s.update_claim_status_batch("c1"), TypeError,
     "argument 'updates': Can't extract `str` to `Vec`"),
    (lambda s: s.update_claim_status_batch([["c1", "active"]]), TypeError,
     "argument 'updates': 'list' object cannot be converted to 'PyTuple'"),
    (lambda s: s.update_claim_status_batch(5), TypeError,
     "argument 'updates': 'int' object cannot be converted to 'Sequence'"),
    (lambda s: s.get_claim("\ud800"), UnicodeEncodeError, None),
])
def test_conversion_errors(store, call, error, message):
    with pytest.raises(error) as raised:
        call(store)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message


def test_int_subclass_and_index_objects_are_integers(store):
    class Index:
        def __index__(self):
            return 1

    assert store.all_claims(Index(), True) == []


def signature_defaults(method):
    return {name: parameter.default
            for name, parameter in inspect.signature(method).parameters.items()
            if parameter.default is not parameter.empty}


# Every method with optional parameters. Leaving them all out must read the
# same values as writing out the defaults its text signature shows; a row
# whose default is not of the kind its body reads would fault here.
@pytest.mark.parametrize("method, required", [
    ("upsert_entity", ("e1", "gene")),
    ("count_entities", ()),
    ("list_entities", ()),
    ("search_entities", ("a",)),
    ("all_claims", ()),
    ("claims_for", ("a",)),
    ("bfs_claims", ("a",)),
    ("path_exists", ("a", "c")),
    ("compute_betweenness_centrality", ()),
    ("gap_analysis", ("gene", ["activates", "inhibits"])),
    ("find_single_source_entities", ()),
    ("raw_query", ("q",)),
])
def test_left_out_parameters_take_the_defaults_their_signature_shows(store, method, required):
    store.insert_claims_batch([claim("c1"), claim("c2", subject=Entity("b"), object=Entity("c"))])
    call = getattr(store, method)
    assert call(*required) == call(*required, **signature_defaults(call))
