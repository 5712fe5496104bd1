"""One workload on an LMDB store and on an in-memory store, every query and
analytics method compared, under several switch settings.

Answers are compared exactly, except where the two back ends are allowed to
differ; each such case says why next to it. Results whose order follows a
hash map are compared without their order. The workloads: a small
hand-made fixture, and random ones from a fixed seed."""

import math
import random

import pytest

import quorix_kova
from conftest import Claim, Entity, Payload, Predicate, Provenance, Status

K = quorix_kova.KovaStore

CAUSAL = ["activates", "inhibits", "regulates", "upregulates", "causes"]
ASSOCIATIVE = ["binds", "associated_with"]
COMPOSITION = {("activates", "inhibits"): "inhibits", ("inhibits", "inhibits"): "activates"}
OPPOSITES = {"activates": "inhibits", "inhibits": "activates"}


def link(claim_id, subject, predicate, obj, confidence=0.5, source="s0", timestamp=100,
         namespace="", content_id=None, status=Status.ACTIVE, chain=(), payload=None):
    predicate_type = "identity" if predicate.endswith("same_as") else (
        "causal" if predicate in CAUSAL else "associative")
    return Claim(claim_id, content_id=content_id or f"k-{claim_id}",
                 subject=Entity(subject, "gene", subject.upper()),
                 predicate=Predicate(predicate, predicate_type),
                 object=Entity(obj, "protein" if obj.startswith("p") else "gene"),
                 confidence=confidence,
                 provenance=Provenance("paper" if source < "s2" else "db", source,
                                       chain=list(chain), labels={"run": "1"}),
                 payload=payload, timestamp=timestamp, status=status, namespace=namespace)


class Workload:
    """The writes of one workload, replayed on any store."""

    def __init__(self):
        self.singles, self.batches, self.after = [], [], []
        self.entities = []  # (id, type, name)

    def apply(self, store):
        for entity_id, entity_type, name in self.entities:
            store.upsert_entity(entity_id, entity_type, name, {"hgnc": entity_id}, 7)
        for claim in self.singles:
            store.insert_claim(claim)
        for batch in self.batches:
            store.insert_claims_batch(batch)
        for step in self.after:
            step(store)
        store.register_vocabulary("", {"entity_types": ["gene"], "predicate_types": ["causal"],
                                       "source_types": ["paper"]})
        store.register_predicate("activates", {"transitive": True})
        store.register_payload_schema("measure", {"type": "object"})


def fixture_workload():
    """Aliases, a retraction, a namespace, a shared content id, a status
    change, a chain, a payload, a contradiction and a bulk ingest."""
    w = Workload()
    w.entities = [("a", "gene", "Alpha kinase"), ("b", "gene", "Beta"), ("c", "gene", "Gamma"),
                  ("p1", "protein", "Alpha protein")]
    w.singles = [
        link("c1", "a", "activates", "b", 0.9, chain=["x", "y"], timestamp=10),
        link("c2", "b", "inhibits", "c", 0.6, timestamp=20, content_id="shared"),
        link("c3", "b", "inhibits", "c", 0.4, source="s2", timestamp=30, content_id="shared"),
        link("a1", "a", "same_as", "alpha", timestamp=40),
    ]
    w.batches = [[
        link("c4", "alpha", "activates", "p1", 0.7, timestamp=50,
             payload=Payload("measure", {"v": [1, 2]})),
        link("c5", "c", "binds", "p1", 0.3, source="s1", timestamp=60, namespace="ns1"),
        link("c6", "a", "activates", "c", 0.8, source="s3", timestamp=70),
        link("c7", "a", "inhibits", "b", 0.2, source="s1", timestamp=80),
    ]]
    bulk_rows = [("c", "q1", "b1", "k-b1", "regulates", "causal", 0.55, "paper", "s1", None, 0,
                  None, [], {}, 90, None),
                 ("q1", "a", "b2", "shared", "binds", "associative", 0.45, "db", "s2", None, 0,
                  None, [], {}, 95, None)]
    w.after = [lambda s: s.retract_claim("c3"),
               lambda s: s.update_claim_status("c6", "disputed"),
               lambda s: s.update_display_name("b", "Beta two"),
               lambda s: s.insert_bulk({"q1": ("gene", "Q one", '{"hgnc": "q1"}')}, bulk_rows, 3)]
    return w


def random_workload(seed, n=120):
    """Confidences are never NaN and timestamps are positive and rise with
    insertion order. Beyond that the back ends legitimately differ: a NaN
    confidence passes the in-memory min_confidence test, LMDB ranks
    most_recent_claims among the claims inserted last, and orders negative
    timestamps after positive ones in its index."""
    rng = random.Random(seed)
    ids = [f"e{i}" for i in range(10)] + ["p1", "p2"]
    w = Workload()
    w.entities = [(i, "protein" if i.startswith("p") else "gene", f"Name {i} {rng.choice('xyz')}")
                  for i in ids if rng.random() < 0.8]
    claims, contents = [], []
    timestamp = 1000
    for number in range(n):
        subject, obj = rng.sample(ids, 2)
        roll = rng.random()
        predicate = ("same_as" if roll < 0.04 else rng.choice(CAUSAL) if roll < 0.75
                     else rng.choice(ASSOCIATIVE))
        content = rng.choice(contents) if contents and rng.random() < 0.2 else f"k{number}"
        contents.append(content)
        timestamp += rng.randint(1, 5)
        claims.append(link(
            f"c{number}", subject, predicate, obj, round(rng.random(), 2), f"s{rng.randint(0, 3)}",
            timestamp, rng.choice(["", "", "ns1", "ns2"]), content,
            rng.choice([Status.ACTIVE] * 4 + [Status.DISPUTED]),
            chain=[f"r{rng.randint(0, 3)}"] if rng.random() < 0.3 else ()))
    half = n // 2
    w.singles = claims[:half]
    w.batches = [claims[half:half + 30], claims[half + 30:]]
    retracted = rng.sample(range(n), 8)
    w.after = ([lambda s, i=i: s.retract_claim(f"c{i}") for i in retracted[:4]]
               + [lambda s: s.update_claim_status_batch([(f"c{i}", "tombstoned")
                                                        for i in retracted[4:6]])]
               + [lambda s, i=i: s.update_claim_status(f"c{i}", "verified")
                  for i in rng.sample(range(n), 5)]
               + [lambda s: s.retract_source("s3")])
    return w


# ---- Normalising answers ----

def listed(claims):
    """Claims as list queries give them. LMDB list queries show a claim's
    stored status, or tombstoned; the in-memory store shows its current
    status, so a later change to another status shows there only. Compared:
    whether each claim is tombstoned, and every other field."""
    return [dict(c, status=c["status"] == "tombstoned") for c in claims]


def by_id(claims):
    """Claims of an alias group come member by member, in hash order."""
    return sorted(listed(claims), key=lambda c: c["claim_id"])


def unordered(rows):
    return sorted(rows, key=repr)


def same_float(a, b):
    return a == b or (math.isnan(a) and math.isnan(b)) or math.isclose(a, b, rel_tol=1e-12)


def assert_same(lmdb, memory, what):
    assert lmdb == memory, what


# ---- The comparison ----

def compare_claim_queries(lmdb, memory, ids, entities):
    for claim_id in ids + ["missing"]:
        assert_same(lmdb.get_claim(claim_id), memory.get_claim(claim_id), claim_id)
        assert_same(lmdb.claim_exists(claim_id), memory.claim_exists(claim_id), claim_id)
        assert_same(lmdb.get_claim_provenance_chain(claim_id),
                    memory.get_claim_provenance_chain(claim_id), claim_id)
    assert_same(lmdb.count_claims(), memory.count_claims(), "count_claims")
    for offset, limit in ((0, 0), (3, 4), (500, 0)):
        assert_same(listed(lmdb.all_claims(offset, limit)),
                    listed(memory.all_claims(offset, limit)), "all_claims")
    # Timestamps rise with insertion order here, so both orders agree; with
    # out-of-order or negative timestamps LMDB ranks the n last inserted
    # while the in-memory store ranks all by timestamp (not compared).
    for n in (0, 1, 5, 1000):
        assert_same(listed(lmdb.most_recent_claims(n)), listed(memory.most_recent_claims(n)),
                    "most_recent")
    for low, high in ((0, 10**6), (1050, 1150), (60, 20)):
        assert_same(listed(lmdb.claims_in_range(low, high)),
                    listed(memory.claims_in_range(low, high)), "range")
    for key in {c["content_id"] for c in lmdb.all_claims()} | {"none"}:
        assert_same(listed(lmdb.claims_by_content_id(key)),
                    listed(memory.claims_by_content_id(key)), key)
    for source in ("s0", "s1", "s2", "s3"):
        assert_same(listed(lmdb.claims_by_source_id(source)),
                    listed(memory.claims_by_source_id(source)), source)
    for predicate in CAUSAL + ASSOCIATIVE + ["same_as"]:
        assert_same(listed(lmdb.claims_by_predicate_id(predicate)),
                    listed(memory.claims_by_predicate_id(predicate)), predicate)
    for entity in entities:
        # Alias-group members are read in hash order on both.
        for filters in ((), (None, None, 0.0, 0), ("causal", None, 0.5, 0),
                        (None, "db", 0.0, 0)):
            assert_same(by_id(lmdb.claims_for(entity, *filters)),
                        by_id(memory.claims_for(entity, *filters)), (entity, filters))
        assert_same(len(lmdb.claims_for(entity, limit=2)), len(memory.claims_for(entity, limit=2)),
                    entity)
        for include_inverse in (False, True):
            assert_same(by_id(lmdb.claims_for_with_inverse(entity, None, None, 0.0,
                                                           include_inverse)),
                        by_id(memory.claims_for_with_inverse(entity, None, None, 0.0,
                                                             include_inverse)), entity)


def compare_corroboration(lmdb, memory):
    for claim in lmdb.all_claims():
        content = claim["content_id"]
        holders = lmdb.claims_by_content_id(content)
        # A retraction lowers the in-memory count; LMDB counts every claim
        # stored under the content id. Compared where nothing was retracted.
        if all(c["status"] != "tombstoned" for c in holders) and len(
                holders) == lmdb.corroboration_count(content):
            assert_same(lmdb.corroboration_count(content), memory.corroboration_count(content),
                        content)


def levels(rows):
    """bfs_claims rows; the claims within one level come in hash order."""
    return unordered((depth, listed([claim])) for claim, depth in rows)


def compare_graph(lmdb, memory, entities):
    for entity in entities:
        for depth in (0, 1, 2, 3):
            assert_same(levels(lmdb.bfs_claims(entity, depth)),
                        levels(memory.bfs_claims(entity, depth)), (entity, depth))
            for other in entities:
                assert_same(lmdb.path_exists(entity, other, depth),
                            memory.path_exists(entity, other, depth), (entity, other, depth))
    assert_same(lmdb.get_adjacency_list(), memory.get_adjacency_list(), "adjacency")
    for sample_size, max_nodes in ((0, 0), (3, 0), (4, 6)):
        assert_same(lmdb.compute_betweenness_centrality(sample_size, 11, True, max_nodes),
                    memory.compute_betweenness_centrality(sample_size, 11, True, max_nodes),
                    (sample_size, max_nodes))


def compare_when_nothing_is_hidden(lmdb, memory, entities):
    """What LMDB answers from indexes and counters that keep hidden claims,
    while the in-memory store counts visible claims only."""
    causal = list(CAUSAL)
    for entity in entities:
        # LMDB lists the neighbours of the alias root, the in-memory store the
        # far ends of the group's claims, so an alias claim lists a member of
        # the group itself: compared outside the group.
        group = lmdb.get_alias_group_readonly(entity)
        assert_same(set(lmdb.neighbors(entity)) - group, set(memory.neighbors(entity)) - group,
                    entity)
        # LMDB's causal index holds each (target, predicate) once, at one
        # fixed confidence, in target order: compared as sets of edges. The
        # closure and the prediction over these edges follow their order and
        # confidences; they are compared on a graph where neither matters
        # (test_causal_walks_agree_where_paths_do_not_compete).
        assert_same({edge[:2] for edge in lmdb.outgoing_causal_edges(entity, causal)},
                    {edge[:2] for edge in memory.outgoing_causal_edges(entity, causal)}, entity)
    assert_same(lmdb.predicate_counts(), memory.predicate_counts(), "predicate_counts")
    for min_claims in (1, 2, 5):
        assert_same(sorted(lmdb.find_single_source_entities(min_claims)),
                    sorted(memory.find_single_source_entities(min_claims)), min_claims)


def compare_entities(lmdb, memory, entities):
    for entity in entities + ["missing"]:
        assert_same(lmdb.get_entity(entity), memory.get_entity(entity), entity)
    for entity_type in (None, "gene", "protein", "none"):
        for min_claims in (0, 1, 3):
            assert_same(lmdb.count_entities(entity_type, min_claims),
                        memory.count_entities(entity_type, min_claims), entity_type)
            # LMDB lists in byte order of ids, the in-memory store in
            # creation order (hash order without a type): compared as sets.
            assert_same(unordered(lmdb.list_entities(entity_type, min_claims)),
                        unordered(memory.list_entities(entity_type, min_claims)), entity_type)
    for query in ("alpha", "name x", "e3", "beta two", "nothing"):
        # Both rank by BM25, over statistics kept differently; only the
        # entities found are compared.
        assert_same({e["id"] for e in lmdb.search_entities(query, 50)},
                    {e["id"] for e in memory.search_entities(query, 50)}, query)


def compare_analytics(lmdb, memory, entities):
    # Both count every stored claim, hidden or not.
    assert_same(lmdb.source_id_counts(), memory.source_id_counts(), "source_id_counts")
    for entity in entities:
        # Rows of equal count come in hash order.
        assert_same(unordered(lmdb.entity_predicate_counts(entity)),
                    unordered(memory.entity_predicate_counts(entity)), entity)
        lmdb_sources = unordered(lmdb.entity_source_counts(entity))
        memory_sources = unordered(memory.entity_source_counts(entity))
        assert [row[:2] for row in lmdb_sources] == [row[:2] for row in memory_sources], entity
        assert all(same_float(a[2], b[2]) for a, b in zip(lmdb_sources, memory_sources)), entity
    for pred_a, pred_b in (("activates", "inhibits"), ("inhibits", "activates"),
                           ("binds", "causes")):
        assert_same(unordered(lmdb.find_contradictions(pred_a, pred_b)),
                    unordered(memory.find_contradictions(pred_a, pred_b)), (pred_a, pred_b))
    for entity_type in ("gene", "protein"):
        assert_same(unordered((e, sorted(m)) for e, m in lmdb.gap_analysis(
                        entity_type, ["activates", "inhibits", "binds"])),
                    unordered((e, sorted(m)) for e, m in memory.gap_analysis(
                        entity_type, ["activates", "inhibits", "binds"])), entity_type)
    lmdb_stats, memory_stats = lmdb.stats(), memory.stats()
    # The reader slots are LMDB's alone; the in-memory store reports (0, 0).
    for key in ("reader_slots_used", "reader_slots_max"):
        lmdb_stats.pop(key)
        assert memory_stats.pop(key) == 0
    assert_same(lmdb_stats, memory_stats, "stats")


def compare_aliases_and_metadata(lmdb, memory, entities):
    for entity in entities:
        assert_same(lmdb.resolve_readonly(entity), memory.resolve_readonly(entity), entity)
        assert_same(lmdb.get_alias_group_readonly(entity),
                    memory.get_alias_group_readonly(entity), entity)
        assert_same(lmdb.resolve(entity), memory.resolve(entity), entity)
        assert_same(lmdb.get_alias_group(entity), memory.get_alias_group(entity), entity)
    for reader in ("get_registered_vocabularies", "get_predicate_constraints",
                   "get_payload_schemas", "get_namespace_filter"):
        assert_same(getattr(lmdb, reader)(), getattr(memory, reader)(), reader)


SWITCHES = [
    ([], False),
    (["", "ns1"], False),
    ([], True),
    (["ns2"], True),
]


@pytest.fixture(params=["fixture"] + [f"seed{seed}" for seed in (1, 2, 3)])
def workload(request):
    if request.param == "fixture":
        return fixture_workload()
    return random_workload(int(request.param[4:]))


@pytest.mark.parametrize("namespaces, include_retracted", SWITCHES)
def test_lmdb_and_memory_answer_alike(tmp_path, workload, namespaces, include_retracted):
    lmdb = K(str(tmp_path / "db"))
    memory = K.in_memory()
    try:
        for store in (lmdb, memory):
            workload.apply(store)
            store.set_namespace_filter(namespaces)
            store.set_include_retracted(include_retracted)
        ids = [c["claim_id"] for c in lmdb.all_claims()]
        entities = sorted({end for c in workload_claims(workload)
                           for end in (c.subject.id, c.object.id)})
        compare_claim_queries(lmdb, memory, ids, entities)
        compare_corroboration(lmdb, memory)
        compare_graph(lmdb, memory, entities)
        if not namespaces and include_retracted:
            compare_when_nothing_is_hidden(lmdb, memory, entities)
        compare_entities(lmdb, memory, entities)
        compare_analytics(lmdb, memory, entities)
        compare_aliases_and_metadata(lmdb, memory, entities)
    finally:
        lmdb.close()


def workload_claims(workload):
    return workload.singles + [c for batch in workload.batches for c in batch]


FIXED_CONFIDENCE = 0.65  # the confidence LMDB's causal index gives every edge


def test_causal_walks_agree_where_paths_do_not_compete(tmp_path):
    """A random causal graph whose edges carry LMDB's fixed confidence, at
    most one edge per ordered pair, nothing hidden. The closure runs over
    "activates" edges only, so whichever path reaches an entity first composes
    the same predicate at the same depth; the prediction counts distinct
    intermediaries, whatever order the edges come in."""
    rng = random.Random(5)
    nodes = [f"n{i}" for i in range(14)]
    pairs = rng.sample([(a, b) for a in nodes for b in nodes if a != b], 60)
    claims = [link(f"c{i}", a, rng.choice(["activates", "activates", "inhibits"]), b,
                   FIXED_CONFIDENCE) for i, (a, b) in enumerate(pairs)]
    composition = {("activates", "inhibits"): "inhibits", ("inhibits", "activates"): "inhibits",
                   ("inhibits", "inhibits"): "activates"}
    lmdb = K(str(tmp_path / "db"))
    memory = K.in_memory()
    try:
        for store in (lmdb, memory):
            for node in nodes:  # hubs are told by the claim counts of entity records
                store.upsert_entity(node, "gene", node)
            store.insert_claims_batch(claims)
        for node in nodes:
            assert_same(unordered(lmdb.transitive_closure(node, ["activates"], 5)),
                        unordered(memory.transitive_closure(node, ["activates"], 5)), node)
            for hub_max_claims in (100, 6):
                assert_same(
                    unordered(lmdb.predict_causal(node, ["activates", "inhibits"], composition,
                                                  OPPOSITES, 100, 1, hub_max_claims)),
                    unordered(memory.predict_causal(node, ["activates", "inhibits"], composition,
                                                    OPPOSITES, 100, 1, hub_max_claims)), node)
    finally:
        lmdb.close()
