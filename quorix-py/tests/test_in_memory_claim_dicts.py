"""The in-memory store's row queries (bfs_claims among them) build their
dicts from the stored claims themselves, with the status each claim carries
now: the same dicts get_claim builds from a copy of the claim."""

import quorix_kova

from test_claim_dict_paths import assert_dicts_equal_get_claim, varied_claims


def test_in_memory_query_dicts_equal_the_dicts_of_get_claim():
    store = quorix_kova.KovaStore.in_memory()
    assert store.insert_claims_batch(varied_claims()) == 5
    store.update_claim_status("c2", "disputed")
    store.retract_claim("c4")
    store.set_include_retracted(True)
    queries = {
        "claims_for": store.claims_for("a"),
        "claims_for limited": store.claims_for("a", None, None, 0.0, 2),
        "claims_by_predicate_id": store.claims_by_predicate_id("inhibits"),
        "claims_by_content_id": store.claims_by_content_id("content-1"),
        "claims_by_source_id": store.claims_by_source_id("src-2"),
        "claims_in_range": store.claims_in_range(-10, 1000),
        "bfs_claims": [claim for claim, _ in store.bfs_claims("a", 2)],
    }
    assert_dicts_equal_get_claim(store, queries)
    statuses = {d["claim_id"]: d["status"] for d in store.claims_in_range(-10, 1000)}
    assert (statuses["c2"], statuses["c4"]) == ("disputed", "tombstoned")
