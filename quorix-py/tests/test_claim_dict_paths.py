"""The claim queries that read their dicts straight from stored records answer
exactly the dicts that get_claim builds from a decoded claim."""

from conftest import Entity, Payload, Predicate, Provenance, claim, same_as


def varied_claims():
    """Claims that differ in every field the dict shows, and whose values
    repeat or change from one claim to the next."""
    return [
        claim("c1"),
        claim("c2", subject=Entity("a", "protein", "Alpha é", {"hgnc": "1", "uniprot": "P1"}),
              object=Entity("z", "disease", "", {}),
              predicate=Predicate("inhibits", "causal"), confidence=0.25,
              provenance=Provenance("db", "src-2", "curation", ["up", "down", "ö"], "v1", "org",
                                    "proj", "agent", "3.0", {"k1": "v1", "k2": "v2", "k3": ""}),
              payload=Payload("schema:x", {"b": 1, "a": [1.5, "ü", None, True]}),
              timestamp=-5, namespace="ns", expires_at=77),
        claim("c3", subject=Entity("a", "protein"), payload=Payload("schema:x", {}),
              provenance=Provenance("db", "src-2", "curation"), timestamp=300,
              namespace="ns"),
        claim("c4", subject=Entity("b"), object=Entity("a", "gene", "A"), confidence=1.0,
              provenance=Provenance(method="manual", model_version="m"), timestamp=200),
        claim("c5", content_id="content-2", subject=Entity("a"), object=Entity("q"),
              payload=Payload("schema:y", ["x" * 300]), timestamp=100),
    ]


def assert_dicts_equal_get_claim(store, queries):
    """Every dict each named query answered (none answered nothing) equals
    the dict get_claim gives for its claim id."""
    for name, dicts in queries.items():
        assert dicts, name
        for found in dicts:
            assert found == store.get_claim(found["claim_id"]), name


def test_query_dicts_equal_the_dicts_of_get_claim(store):
    assert store.insert_claims_batch(varied_claims()) == 5
    store.retract_claim("c4")
    store.set_include_retracted(True)
    queries = {
        "claims_for": store.claims_for("a"),
        "claims_for filtered": store.claims_for("a", "causal", "db", 0.2),
        "claims_for limited": store.claims_for("a", None, None, 0.0, 2),
        "claims_by_predicate_id": store.claims_by_predicate_id("activates"),
        "claims_by_content_id": store.claims_by_content_id("content-1"),
        "claims_by_source_id": store.claims_by_source_id("src-2"),
        "claims_in_range": store.claims_in_range(-10, 1000),
    }
    assert_dicts_equal_get_claim(store, queries)
    assert [d["status"] for d in store.claims_for("b")] == ["active", "active", "tombstoned"]


def test_claims_read_out_of_seq_order_keep_the_answer_order(store):
    # The range reads the claims tree in seq order but answers in timestamp
    # order.
    stamps = [50, -1, 10, 30, -7, 20]
    store.insert_claims_batch([claim(f"c{i}", timestamp=t) for i, t in enumerate(stamps)])
    assert [d["timestamp"] for d in store.claims_in_range(-10, 100)] == [-7, -1, 10, 20, 30, 50]


def test_an_alias_group_answers_member_by_member_not_in_seq_order(store):
    # Claims of x and y alternate in insertion order; the answer takes the
    # group's members one after the other, each in insertion order.
    store.insert_claim(same_as("s", "x", "y"))
    store.insert_claims_batch([claim(f"{end}{i}", subject=Entity(end), object=Entity(f"o{i}"))
                               for i in range(3) for end in "xy"])
    ids = [d["claim_id"] for d in store.claims_for("x") if d["claim_id"] != "s"]
    assert ids in (["x0", "x1", "x2", "y0", "y1", "y2"], ["y0", "y1", "y2", "x0", "x1", "x2"])
