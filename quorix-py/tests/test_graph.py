"""Graph walks from Python: result shapes, the argument table, agreement
with a reference graph library, and the interpreter lock released around
the long walks."""

import random

import networkx
import pytest

import quorix_kova
from conftest import Entity, Predicate, claim, same_as, writer_conflicts_during

K = quorix_kova.KovaStore


def link(claim_id, subject, predicate, obj, confidence=0.9):
    return claim(claim_id, subject=Entity(subject), object=Entity(obj),
                 predicate=Predicate(predicate, "causal"), confidence=confidence)


@pytest.fixture
def chain(store):
    """a -activates-> b -inhibits-> c -inhibits-> d -activates-> e"""
    store.insert_claims_batch([
        link("c1", "a", "activates", "b"),
        link("c2", "b", "inhibits", "c"),
        link("c3", "c", "inhibits", "d"),
        link("c4", "d", "activates", "e"),
    ])
    return store


@pytest.mark.parametrize("method, signature", [
    ("neighbors", "($self, entity_id)"),
    ("bfs_claims", "($self, entity_id, max_depth=2)"),
    ("path_exists", "($self, entity_a, entity_b, max_depth=3)"),
    ("transitive_closure", "($self, entity_id, causal_predicates, max_depth)"),
    ("outgoing_causal_edges", "($self, entity_id, causal_predicates)"),
    ("get_adjacency_list", "($self)"),
])
def test_signatures(method, signature):
    assert getattr(K, method).__text_signature__ == signature


@pytest.mark.parametrize("call, error, message", [
    (lambda s: s.transitive_closure("a", ["activates"]), TypeError,
     "KovaStore.transitive_closure() missing 1 required positional argument: 'max_depth'"),
    (lambda s: s.transitive_closure("a", {"activates"}, 3), TypeError,
     "argument 'causal_predicates': 'set' object cannot be converted to 'Sequence'"),
    (lambda s: s.transitive_closure("a", "activates", 3), TypeError,
     "argument 'causal_predicates': Can't extract `str` to `Vec`"),
    (lambda s: s.outgoing_causal_edges("a", ["activates", 1]), TypeError,
     "argument 'causal_predicates': 'int' object cannot be converted to 'PyString'"),
    (lambda s: s.bfs_claims("a", -1), OverflowError, "can't convert negative int to unsigned"),
    (lambda s: s.bfs_claims("a", 1.5), TypeError,
     "argument 'max_depth': 'float' object cannot be interpreted as an integer"),
    (lambda s: s.bfs_claims("a", None), TypeError,
     "argument 'max_depth': 'NoneType' object cannot be interpreted as an integer"),
    (lambda s: s.path_exists("a"), TypeError,
     "KovaStore.path_exists() missing 1 required positional argument: 'entity_b'"),
    (lambda s: s.neighbors(entity="a"), TypeError,
     "KovaStore.neighbors() got an unexpected keyword argument 'entity'"),
    (lambda s: s.get_adjacency_list(1), TypeError, None),
])
def test_argument_errors(chain, call, error, message):
    with pytest.raises(error) as raised:
        call(chain)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message


def test_bfs_rows_are_claim_dicts_with_their_level(chain):
    rows = chain.bfs_claims("  A ")
    assert all(type(row) is tuple and len(row) == 2 for row in rows)
    assert all(row[0] == chain.get_claim(row[0]["claim_id"]) for row in rows)
    # c1 led to b, so it is met again with b's claims one level later.
    assert {(c["claim_id"], depth) for c, depth in rows} == {("c1", 1), ("c1", 2), ("c2", 2)}
    assert rows == chain.bfs_claims("a", 2)
    assert [(c["claim_id"], depth) for c, depth in chain.bfs_claims("a", 1)] == [("c1", 1)]


def test_bfs_starts_from_the_whole_alias_group(chain):
    chain.insert_claim(same_as("s1", "e", "e2"))
    chain.insert_claim(link("c5", "e2", "activates", "f"))
    first_level = {c["claim_id"] for c, depth in chain.bfs_claims("E2") if depth == 1}
    assert first_level == {c["claim_id"] for c in chain.claims_for("E2")} == {"c4", "s1", "c5"}


def test_closure_composes_predicates_and_caps_the_depth(chain):
    closure = chain.transitive_closure("a", ("activates", "inhibits", "inhibits"), 5)
    # Edges read from the causal index carry its fixed confidence, 0.65.
    assert closure == [("c", "inhibits", 2, pytest.approx(0.65 ** 2)),
                       ("d", "activates", 3, pytest.approx(0.65 ** 3)),
                       ("e", "activates", 4, pytest.approx(0.65 ** 4))]
    assert [type(v) for v in closure[0]] == [str, str, int, float]
    assert chain.transitive_closure("a", ["activates", "inhibits"], 9) == closure
    assert chain.transitive_closure("a", ["activates", "inhibits"], 3) == closure[:2]
    assert chain.transitive_closure("a", ["activates", "inhibits"], 1) == []
    assert chain.transitive_closure("a", ["activates"], 5) == []


def test_outgoing_causal_edges(chain):
    assert chain.outgoing_causal_edges("b", ["inhibits", "activates"]) == [
        ("c", "inhibits", pytest.approx(0.65))]
    assert chain.outgoing_causal_edges("b", ["activates"]) == []
    assert chain.outgoing_causal_edges("b", []) == []


def random_graph(seed, nodes=12, edges=16):
    rng = random.Random(seed)
    pairs = set()
    while len(pairs) < edges:
        a, b = rng.sample(range(nodes), 2)
        pairs.add((f"n{a}", f"n{b}"))
    return sorted(pairs)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_walks_agree_with_a_reference_graph(store, seed):
    pairs = random_graph(seed)
    store.insert_claims_batch([link(f"c{i}", a, "activates", b) for i, (a, b) in enumerate(pairs)])
    graph = networkx.Graph(pairs)
    graph.add_nodes_from(f"n{i}" for i in range(12))
    lengths = dict(networkx.all_pairs_shortest_path_length(graph))

    for a in graph:
        assert sorted(store.neighbors(a)) == sorted(graph[a])
        for b in graph:
            for depth in range(5):
                assert store.path_exists(a.upper(), b, depth) == (lengths[a].get(b, 99) <= depth), \
                    (a, b, depth)
    adjacency = store.get_adjacency_list()
    assert adjacency == {n: set(graph[n]) for n in graph if graph[n]}
    assert all(type(v) is set for v in adjacency.values())


def test_path_exists_defaults_to_three_hops(chain):
    assert chain.path_exists("a", "d") is True
    assert chain.path_exists("a", "e") is False
    assert chain.path_exists("Zz", "zz", 0) is True


@pytest.fixture
def hub(store):
    store.insert_claims_batch([link(f"c{i}", "hub", "activates", f"n{i}") for i in range(400)])
    return store


@pytest.mark.parametrize("walk", [
    lambda s: s.claims_for("hub"),
    lambda s: s.claims_for_with_inverse("hub", None, None, 0.0, True),
    lambda s: s.bfs_claims("hub", 1),
    lambda s: s.path_exists("hub", "nowhere", 2),
    lambda s: s.transitive_closure("hub", ["activates"], 2),
])
def test_long_walks_release_the_lock_but_keep_the_borrow(hub, walk):
    # The writer runs while the walk is inside the store (the lock is
    # released) and finds the shared borrow held.
    assert writer_conflicts_during(hub, walk) == ["Already borrowed"]
