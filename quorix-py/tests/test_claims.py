"""Claim objects in, claim dicts out, and the claim writes and queries."""

import gc
import math
import types

import pytest

from conftest import Entity, Payload, Provenance, Status, claim


def test_rich_claim_round_trips_to_the_exact_dict(store):
    rich = claim(
        "c1", content_id="k1",
        subject=Entity("a", "gene", "Älpha", {"hgnc": "1"}),
        object=Entity("b", "disease", None, ["ignored"]),
        confidence=0.75,
        provenance=Provenance("paper", "pmid:1", method="nlp", chain=("x", "y"),
                              model_version=7, agent_id="agent", labels={"k": "v"}),
        payload=Payload("schema/v1", {"b": 1, "a": [1.5, "x"], "f": 2.0, "s": "café"}),
        timestamp=-5, status=Status.DISPUTED, namespace="ns", expires_at=99)
    assert store.insert_claim(rich) is True
    got = store.get_claim("c1")
    assert got == {
        "claim_id": "c1",
        "content_id": "k1",
        "subject": {"id": "a", "entity_type": "gene", "display_name": "Älpha",
                    "external_ids": {"hgnc": "1"}},
        "predicate": {"id": "activates", "predicate_type": "causal"},
        "object": {"id": "b", "entity_type": "disease", "display_name": "",
                   "external_ids": {}},
        "confidence": 0.75,
        "provenance": {"source_type": "paper", "source_id": "pmid:1", "method": "nlp",
                       "chain": ["x", "y"], "model_version": None, "organization": None,
                       "project": None, "agent_id": "agent", "source_version": None,
                       "labels": {"k": "v"}},
        "payload": {"schema_ref": "schema/v1",
                    "data_json": '{"a":[1.5,"x"],"b":1,"f":2.0,"s":"café"}'},
        "timestamp": -5,
        "status": "disputed",
        "namespace": "ns",
        "expires_at": 99,
    }
    assert list(got) == ["claim_id", "content_id", "subject", "predicate", "object",
                         "confidence", "provenance", "payload", "timestamp", "status",
                         "namespace", "expires_at"]
    assert list(got["provenance"]) == ["source_type", "source_id", "method", "chain",
                                       "model_version", "organization", "project",
                                       "agent_id", "source_version", "labels"]
    assert store.get_claim_provenance_chain("c1") == ["x", "y"]


@pytest.mark.parametrize("fields, path, expected", [
    ({"namespace": 5}, ("namespace",), ""),
    ({"expires_at": "soon"}, ("expires_at",), 0),
    ({"expires_at": 2**70}, ("expires_at",), 0),
    ({"provenance": Provenance(labels={"k": 1})}, ("provenance", "labels"), {}),
    ({"provenance": Provenance(chain="ab")}, ("provenance", "chain"), []),
    ({"provenance": Provenance(chain=["a", 1])}, ("provenance", "chain"), []),
    ({"provenance": Provenance(method=7)}, ("provenance", "method"), None),
    ({"provenance": Provenance(method="\ud800")}, ("provenance", "method"), None),
    ({"subject": Entity("a", external_ids={"k": 1, 2: "x", "n": None})},
     ("subject", "external_ids"), {"k": "1", "n": "None"}),
    ({"subject": Entity("a", external_ids=[("k", "v")])}, ("subject", "external_ids"), {}),
])
def test_fields_of_the_wrong_kind_take_their_defaults(store, fields, path, expected):
    store.insert_claim(claim("c1", **fields))
    value = store.get_claim("c1")
    for key in path:
        value = value[key]
    assert value == expected


def test_optional_attributes_may_be_missing(store):
    bare = types.SimpleNamespace(**vars(claim("c1")))
    del bare.namespace, bare.expires_at
    bare.provenance = types.SimpleNamespace(**vars(Provenance()))
    del bare.provenance.labels
    assert store.insert_claim(bare) is True
    got = store.get_claim("c1")
    assert (got["namespace"], got["expires_at"], got["provenance"]["labels"]) == ("", 0, {})


def _without(attribute):
    bare = types.SimpleNamespace(**vars(claim("c1")))
    delattr(bare, attribute)
    return bare


@pytest.mark.parametrize("bad, error, message", [
    (_without("payload"), AttributeError, "payload"),
    (claim(subject=types.SimpleNamespace(id="a", entity_type="t", external_ids=None)),
     AttributeError, "display_name"),
    ({"claim_id": "c1"}, AttributeError, "claim_id"),
    (claim(status="active"), AttributeError, "value"),
    (claim(status=types.SimpleNamespace(value="Active")), ValueError,
     "^invalid claim status: unknown ClaimStatus: Active$"),
    (claim(status=types.SimpleNamespace(value="act\0ive")), ValueError,
     r"^invalid claim status: unknown ClaimStatus: act\\x00ive$"),
    (claim(payload=Payload("s", {"x": math.nan})), ValueError, "^invalid payload JSON: "),
    (claim(payload=Payload("s", {1, 2})), TypeError, "not JSON serializable"),
    (claim(confidence=None), TypeError, "must be real number, not NoneType"),
    (claim(timestamp=2**63), OverflowError, ""),
    (claim(content_id=b"k"), TypeError, "^'bytes' object cannot be converted to 'PyString'$"),
])
def test_bad_claim_objects_raise_and_write_nothing(store, bad, error, message):
    with pytest.raises(error, match=message):
        store.insert_claim(bad)
    with pytest.raises(error, match=message):
        store.insert_claims_batch([claim("ok"), bad])
    assert store.count_claims() == 0


def test_a_getter_exception_passes_through(store):
    class Exploding:
        def __getattr__(self, name):
            raise KeyError(name)

    with pytest.raises(KeyError, match="claim_id"):
        store.insert_claim(Exploding())


def test_external_ids_dict_changed_by_str_is_a_fault_not_a_crash(store):
    ids = {}

    class Grows:
        def __str__(self):
            ids["new"] = "x"
            return "grown"

    class Swaps:
        def __str__(self):
            # Drops the dict's references to the key and value being read:
            # nothing else holds them.
            del ids[next(iter(ids))]
            ids["c"] = "y"
            return "swapped"

    cases = [
        (lambda: {"a": Grows()}, "dictionary changed size during iteration"),
        (lambda: {"".join(["sw", "aps"]): Swaps(), "b": "z"},
         "dictionary keys changed during iteration"),
    ]
    for make_items, fault in cases:
        ids.clear()
        ids.update(make_items())
        with pytest.raises(BaseException) as raised:
            store.insert_claim(claim(subject=Entity("a", external_ids=ids)))
        assert type(raised.value).__name__ == "PanicException"
        assert str(raised.value) == fault
    assert store.count_claims() == 0


def test_batch_insert_counts_new_claims_and_queries_find_them(store):
    assert store.insert_claims_batch([]) == 0
    batch = [claim("c1", timestamp=10), claim("c2", timestamp=20, content_id="k2"),
             claim("c1", timestamp=30)]
    assert store.insert_claims_batch(batch) == 2
    assert store.insert_claim(claim("c2")) is False
    assert store.count_claims() == 2
    assert store.claim_exists("c2") and not store.claim_exists("zz")
    assert store.get_claim("zz") is None
    assert [c["claim_id"] for c in store.claims_in_range(15, 25)] == ["c2"]
    assert [c["claim_id"] for c in store.most_recent_claims(1)] == ["c2"]
    assert [c["claim_id"] for c in store.all_claims(1)] == ["c2"]
    assert [c["claim_id"] for c in store.claims_by_content_id("k2")] == ["c2"]
    assert len(store.claims_by_source_id("src-1")) == 2
    assert len(store.claims_by_predicate_id("activates")) == 2
    assert store.corroboration_count("content-1") == 1
    assert store.claims_for("a", None, None) == store.claims_for("a")
    assert [c["claim_id"] for c in store.claims_for("a", limit=1)] == ["c1"]
    assert store.claims_for("a", min_confidence=0.9) == []
    assert store.claims_for_with_inverse("a", None, None, 0.0, False) == store.claims_for("a")


def test_batch_stops_at_the_end_of_a_list_that_shrinks(store):
    batch = []

    class ShrinkingClaim(type(claim())):
        @property
        def claim_id(self):
            batch.clear()
            return "c1"

        @claim_id.setter
        def claim_id(self, _):
            pass

    batch.extend([ShrinkingClaim("c0"), claim("c9")])
    assert store.insert_claims_batch(batch) == 1
    assert store.claim_exists("c1") and not store.claim_exists("c9")


def test_retractions(store):
    store.insert_claims_batch([claim("c1"), claim("c2"), claim("c3")])
    assert store.retract_claim("c1") is True
    assert store.retract_claim("missing") is False
    assert store.retract_source("src-1") == ["c2", "c3"]
    assert store.retract_source("src-1") == []
    assert store.get_claim("c2")["status"] == "tombstoned"


@pytest.mark.parametrize("enabled", [True, False])
def test_building_results_leaves_the_collector_as_it_was(store, enabled):
    store.insert_claims_batch([claim(f"c{i}") for i in range(3)])
    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        assert len(store.all_claims()) == 3
        assert gc.isenabled() == enabled
    finally:
        (gc.enable if was else gc.disable)()
