"""Two-hop causal prediction and betweenness centrality from Python: the
argument table, result shapes, agreement with a reference graph library,
and the interpreter lock released around betweenness."""

import random

import networkx
import pytest

import quorix_kova
from conftest import Entity, Predicate, claim, writer_conflicts_during

K = quorix_kova.KovaStore


def link(claim_id, subject, predicate, obj):
    return claim(claim_id, subject=Entity(subject), object=Entity(obj),
                 predicate=Predicate(predicate, "causal"))


def undirected_links(edges):
    return [link(f"c{i}", a, "activates", b) for i, (a, b) in enumerate(edges)]


@pytest.fixture
def diamond(store):
    """s reaches t through a and b (activates), and u through a (inhibits)."""
    store.insert_claims_batch([
        link("c1", "s", "activates", "a"),
        link("c2", "s", "activates", "b"),
        link("c3", "a", "activates", "t"),
        link("c4", "b", "activates", "t"),
        link("c5", "a", "inhibits", "u"),
    ])
    return store


@pytest.mark.parametrize("method, signature, doc", [
    ("predict_causal",
     "($self, entity_id, causal_predicates, composition, opposites, max_intermediaries, "
     "min_paths, hub_max_claims)",
     "Kova-native causal composition prediction. Performs the full 2-hop BFS\n"
     "with predicate composition, hub-skip, and contradictory leg filter entirely\n"
     "in Kova. Returns list of (target_id, predicate, supporting, opposing, is_gap, "
     "intermediaries)."),
    ("compute_betweenness_centrality",
     "($self, sample_size=200, seed=42, adaptive=True, max_nodes=10000)",
     "Brandes betweenness centrality computed entirely in Kova."),
])
def test_signatures_and_docs(method, signature, doc):
    function = getattr(K, method)
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc


def predict(store, composition=None, opposites=None, **limits):
    args = dict(max_intermediaries=10, min_paths=1, hub_max_claims=100)
    args.update(limits)
    return store.predict_causal("s", ["activates", "inhibits"], composition or {},
                                opposites or {}, **args)


@pytest.mark.parametrize("call, error, message", [
    (lambda s: predict(s, {("a", "b", "c"): "d"}), ValueError,
     "expected tuple of length 2, but got tuple of length 3"),
    (lambda s: predict(s, {"ab": "d"}), TypeError,
     "argument 'composition': 'str' object cannot be converted to 'PyTuple'"),
    (lambda s: predict(s, {("a", 1): "d"}), TypeError,
     "argument 'composition': 'int' object cannot be converted to 'PyString'"),
    (lambda s: predict(s, {("a", "b"): None}), TypeError,
     "argument 'composition': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda s: s.predict_causal("s", [], [], {}, 1, 1, 1), TypeError,
     "argument 'composition': 'list' object cannot be converted to 'PyDict'"),
    (lambda s: predict(s, opposites={"a": 1}), TypeError,
     "argument 'opposites': 'int' object cannot be converted to 'PyString'"),
    (lambda s: predict(s, min_paths=-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda s: s.predict_causal("s", ["activates"], {}, {}), TypeError,
     "KovaStore.predict_causal() missing 3 required positional arguments: "
     "'max_intermediaries', 'min_paths', and 'hub_max_claims'"),
    (lambda s: s.compute_betweenness_centrality(adaptive=None), TypeError,
     "argument 'adaptive': 'NoneType' object cannot be converted to 'PyBool'"),
    (lambda s: s.compute_betweenness_centrality(-1), OverflowError,
     "can't convert negative int to unsigned"),
    (lambda s: s.compute_betweenness_centrality(seed=1.5), TypeError,
     "argument 'seed': 'float' object cannot be interpreted as an integer"),
])
def test_argument_errors(diamond, call, error, message):
    with pytest.raises(error) as raised:
        call(diamond)
    assert str(raised.value) == message


def test_predictions_are_six_tuples_in_order(diamond):
    composition = {("activates", "inhibits"): "inhibits"}
    rows = predict(diamond, composition)
    assert rows == [("t", "activates", 2, 0, True, 2), ("u", "inhibits", 1, 0, True, 1)]
    assert [type(value) for value in rows[0]] == [str, str, int, int, bool, int]
    # A subclass of tuple is a valid key; a later duplicate of an equal key wins.
    class Pair(tuple):
        pass
    assert predict(diamond, {Pair(("activates", "inhibits")): "inhibits"}) == rows
    assert predict(diamond, min_paths=2) == [("t", "activates", 2, 0, True, 2)]
    assert predict(diamond, max_intermediaries=0) == []


def test_opposites_count_against_a_relation(diamond):
    diamond.insert_claim(link("c6", "b", "inhibits", "t"))
    composition = {("activates", "inhibits"): "inhibits"}
    rows = predict(diamond, composition, {"activates": "inhibits"})
    # The last two tie on every sort key: their order is not fixed.
    assert rows[0] == ("t", "activates", 2, 1, True, 2)
    assert sorted(rows[1:]) == [("t", "inhibits", 1, 0, True, 1), ("u", "inhibits", 1, 0, True, 1)]
    both_ways = {"activates": "inhibits", "inhibits": "activates"}
    assert predict(diamond, composition, both_ways) == [
        ("t", "activates", 2, 1, True, 2), ("u", "inhibits", 1, 0, True, 1)]


def path_scores(store, **kwargs):
    store.insert_claims_batch(undirected_links([("a", "b"), ("b", "c")]))
    return store.compute_betweenness_centrality(**kwargs)


def test_betweenness_of_a_path(store):
    scores = path_scores(store, sample_size=0)
    assert scores == {"a": 0.0, "b": pytest.approx(2 / 3), "c": 0.0}
    assert all(type(value) is float for value in scores.values())
    assert store.compute_betweenness_centrality(3, 7, False, 0) == scores


def test_betweenness_of_an_empty_store(store):
    assert store.compute_betweenness_centrality() == {}


@pytest.mark.parametrize("seed", range(4))
def test_exact_betweenness_agrees_with_a_reference_library(store, seed):
    rng = random.Random(seed)
    nodes = [f"n{i}" for i in range(18)]
    edges = {tuple(rng.sample(nodes, 2)) for _ in range(30)}
    store.insert_claims_batch(undirected_links(sorted(edges)))

    graph = networkx.Graph()
    graph.add_edges_from(edges)
    n = graph.number_of_nodes()
    reference = networkx.betweenness_centrality(graph, normalized=True)
    # The store divides by the number of sources where the reference library
    # halves the count of each unordered pair: a factor of 2 / n between them.
    expected = {node: pytest.approx(value * 2 / n, abs=1e-12) for node, value in reference.items()}
    assert store.compute_betweenness_centrality(sample_size=0) == expected


def test_betweenness_defaults_sample_200_sources(store):
    # 251 nodes: a default call samples 200 of them, unlike an exact run.
    store.insert_claims_batch(undirected_links([(f"p{i}", f"p{i + 1}") for i in range(250)]))
    default = store.compute_betweenness_centrality()
    assert len(default) == 251
    assert default == store.compute_betweenness_centrality(200, 42, True, 10000)
    assert default != store.compute_betweenness_centrality(0)
    assert all(0.0 <= value <= 1.0 for value in default.values())


def test_betweenness_releases_the_lock_but_keeps_the_borrow(store):
    rng = random.Random(1)
    store.insert_claims_batch(undirected_links(
        [(f"n{rng.randrange(300)}", f"n{rng.randrange(300)}") for _ in range(1200)]))
    conflicts = writer_conflicts_during(store, lambda s: s.compute_betweenness_centrality(0))
    assert conflicts == ["Already borrowed"]
