"""Entities and aliases: the argument table, the entity dict, listing,
search ranking, alias lookups and the read-only refusals."""

import pytest

import quorix_kova
from conftest import CallsBack, Entity, claim, same_as

K = quorix_kova.KovaStore
ENTITY_KEYS = ["id", "name", "entity_type", "external_ids", "claim_count"]


@pytest.mark.parametrize("method, signature", [
    ("get_entity", "($self, entity_id)"),
    ("upsert_entity",
     '($self, entity_id, entity_type, display_name="", external_ids=None, timestamp=0)'),
    ("count_entities", "($self, entity_type=None, min_claims=0)"),
    ("list_entities", "($self, entity_type=None, min_claims=0, offset=0, limit=0)"),
    ("search_entities", "($self, query, top_k=10)"),
    ("update_display_name", "($self, entity_id, new_display)"),
    ("resolve", "($self, entity_id)"),
    ("resolve_readonly", "($self, entity_id)"),
    ("get_alias_group", "($self, entity_id)"),
    ("get_alias_group_readonly", "($self, entity_id)"),
])
def test_signatures(method, signature):
    assert getattr(K, method).__text_signature__ == signature


@pytest.mark.parametrize("call, error, message", [
    (lambda s: s.upsert_entity("e1"), TypeError,
     "KovaStore.upsert_entity() missing 1 required positional argument: 'entity_type'"),
    (lambda s: s.upsert_entity("e1", "gene", None), TypeError,
     "argument 'display_name': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda s: s.upsert_entity("e1", "gene", external_ids={"k": 1}), TypeError,
     "argument 'external_ids': 'int' object cannot be converted to 'PyString'"),
    (lambda s: s.upsert_entity("e1", "gene", external_ids={1: "v"}), TypeError,
     "argument 'external_ids': 'int' object cannot be converted to 'PyString'"),
    (lambda s: s.upsert_entity("e1", "gene", external_ids=[("k", "v")]), TypeError,
     "argument 'external_ids': 'list' object cannot be converted to 'PyDict'"),
    (lambda s: s.upsert_entity("e1", "gene", timestamp=None), TypeError,
     "argument 'timestamp': 'NoneType' object cannot be interpreted as an integer"),
    (lambda s: s.upsert_entity("e1", "gene", timestamp=2**63), OverflowError, None),
    (lambda s: s.update_display_name("e1", new_display=None), TypeError,
     "argument 'new_display': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda s: s.count_entities(min_claims=None), TypeError,
     "argument 'min_claims': 'NoneType' object cannot be interpreted as an integer"),
    (lambda s: s.list_entities(5), TypeError,
     "argument 'entity_type': 'int' object cannot be converted to 'PyString'"),
    (lambda s: s.list_entities(None, 0, 0, 0, 0), TypeError,
     "KovaStore.list_entities() takes from 0 to 4 positional arguments but 5 were given"),
    (lambda s: s.search_entities("x", -1), OverflowError, "can't convert negative int to unsigned"),
    (lambda s: s.search_entities(query="x", k=1), TypeError,
     "KovaStore.search_entities() got an unexpected keyword argument 'k'"),
    (lambda s: s.get_alias_group_readonly(b"x"), TypeError,
     "argument 'entity_id': 'bytes' object cannot be converted to 'PyString'"),
])
def test_argument_errors_store_nothing(store, call, error, message):
    with pytest.raises(error) as raised:
        call(store)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message
    assert store.count_entities() == 0


def test_upsert_and_get_round_trip(store):
    assert store.upsert_entity("tp53", "gene", "Tumor protein", {"hgnc": "11998"}, 7) is None
    store.upsert_entity("tp53", "protein", "Ignored", {"hgnc": "new", "uniprot": "P04637"})
    store.upsert_entity("mdm2", "gene")
    store.insert_claim(claim("c1", subject=Entity("tp53"), object=Entity("mdm2")))

    got = store.get_entity("tp53")
    assert got == {"id": "tp53", "name": "Tumor protein", "entity_type": "gene",
                   "external_ids": {"hgnc": "new", "uniprot": "P04637"}, "claim_count": 1}
    assert list(got) == ENTITY_KEYS
    assert store.get_entity("mdm2")["name"] == "mdm2"
    assert store.get_entity("TP53") is None  # entity ids are taken as given
    assert store.get_entity("missing") is None


@pytest.mark.parametrize("entity_id, entity_type", [
    ("", "gene"), ("e1", ""), ("e1", "t" * 512),
])
def test_upsert_of_keys_lmdb_cannot_store_writes_nothing(store, entity_id, entity_type):
    assert store.upsert_entity(entity_id, entity_type, "Name", {"k": "v"}) is None
    assert store.get_entity(entity_id) is None
    assert store.count_entities() == 0
    assert store.search_entities("name") == []


def test_listing_pages_in_id_order_and_counts_agree(store):
    for entity_id in ["e3", "e1", "e4", "e0", "e2"]:
        store.upsert_entity(entity_id, "drug" if entity_id == "e4" else "gene")
    store.insert_claims_batch([
        claim("c1", subject=Entity("e1"), object=Entity("e2")),
        claim("c2", subject=Entity("e1"), object=Entity("e3")),
        claim("c3", subject=Entity("e4"), object=Entity("e1")),
    ])

    def ids(entities):
        return [e["id"] for e in entities]

    assert ids(store.list_entities()) == ["e0", "e1", "e2", "e3", "e4"]
    assert store.list_entities() == store.list_entities(None, 0, 0, 0)
    assert ids(store.list_entities(offset=1, limit=2)) == ["e1", "e2"]
    assert ids(store.list_entities("gene", min_claims=1)) == ["e1", "e2", "e3"]
    assert ids(store.list_entities("gene", 1, 1, 1)) == ["e2"]
    assert ids(store.list_entities(min_claims=2)) == ["e1"]
    assert store.list_entities("protein") == []
    assert (store.count_entities(), store.count_entities("gene", 1),
            store.count_entities(min_claims=3)) == (5, 3, 1)


@pytest.fixture
def genes(store):
    store.upsert_entity("tnf", "gene", "Tumor necrosis factor")
    store.upsert_entity("tp53", "gene", "Tumor protein p53")
    store.upsert_entity("egf", "gene", "Epidermal growth factor")
    return store


@pytest.mark.parametrize("query, top_k, best", [
    ("tumor factor", 10, "tnf"),        # the only entity with both terms
    ("TUMOR  Necrosis!", 1, "tnf"),     # lower-cased, split on punctuation
    ("factor protein", 10, "tp53"),     # "protein" is rarer than "factor"
    ("tp53", 10, "tp53"),               # ids are indexed too
])
def test_search_ranks_the_best_match_first(genes, query, top_k, best):
    found = genes.search_entities(query, top_k)
    assert found[0]["id"] == best
    assert list(found[0]) == ENTITY_KEYS
    assert len(found) <= top_k


def test_search_edges(genes):
    assert {e["id"] for e in genes.search_entities("tumor")} == {"tnf", "tp53"}
    assert genes.search_entities("?! -") == []
    assert genes.search_entities("tumor", 0) == []
    for i in range(12):
        genes.upsert_entity(f"k{i}", "gene", "kinase")
    assert len(genes.search_entities("kinase")) == 10


def test_renamed_entity_is_found_by_both_names(genes):
    assert genes.update_display_name("egf", "Renamed thing") is True
    assert genes.update_display_name("missing", "x") is False
    assert genes.get_entity("egf")["name"] == "Renamed thing"
    for query in ("renamed", "epidermal"):
        assert [e["id"] for e in genes.search_entities(query)] == ["egf"]


def test_aliases_resolve_normalised_ids(store):
    store.insert_claims_batch([
        same_as("s1", "gene:x", "gene:y"),
        same_as("s2", "gene:y", "gene:z"),
        claim("c1", subject=Entity("gene:z"), object=Entity("b")),
    ])
    roots = {store.resolve(" GENE:X "), store.resolve_readonly("Gene:Y"),
             store.resolve("gene:z")}
    assert len(roots) == 1 and type(roots.pop()) is str
    for group in (store.get_alias_group("GENE:X"), store.get_alias_group_readonly("gene:z")):
        assert type(group) is set
        assert group == {"gene:x", "gene:y", "gene:z"}
    assert store.resolve("Unlinked  ID") == "unlinked id"
    assert store.get_alias_group_readonly("Unlinked  ID") == {"unlinked id"}
    assert sorted(c["claim_id"] for c in store.claims_for("  Gene:X")) == ["c1", "s1", "s2"]


@pytest.mark.parametrize("method, args, exclusive", [
    ("resolve", ("a",), True),
    ("get_alias_group", ("a",), True),
    ("upsert_entity", ("a", "gene"), True),
    ("update_display_name", ("a", "x"), True),
    ("resolve_readonly", ("a",), False),
    ("get_alias_group_readonly", ("a",), False),
    ("get_entity", ("a",), False),
    ("count_entities", (), False),
    ("list_entities", (), False),
    ("search_entities", ("a",), False),
])
def test_borrow_kinds(store, method, args, exclusive):
    """Called while another method holds the shared borrow."""
    call = lambda: getattr(store, method)(*args)  # noqa: E731
    if exclusive:
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            store.all_claims(CallsBack(call))
    else:
        store.all_claims(CallsBack(call))


def test_read_only_store_ignores_entity_writes(db_path):
    with K(db_path) as writable:
        writable.upsert_entity("e1", "gene", "One")
    reader = K.open_read_only(db_path)
    try:
        assert reader.upsert_entity("e2", "gene") is None
        assert reader.upsert_entity("e1", "gene", "", {"k": "v"}) is None
        assert reader.update_display_name("e1", "Renamed") is False
        assert reader.count_entities() == 1
        assert reader.get_entity("e1") == {"id": "e1", "name": "One", "entity_type": "gene",
                                           "external_ids": {}, "claim_count": 0}
    finally:
        reader.close()


def test_alias_lookups_answer_after_close(db_path):
    kova = K(db_path)
    kova.insert_claim(same_as("s1", "x", "y"))
    kova.close()
    assert kova.resolve("Y") == kova.resolve_readonly("x")
    assert kova.get_alias_group_readonly("x") == {"x", "y"}
    with pytest.raises(BaseException) as raised:
        kova.get_entity("x")
    assert type(raised.value).__name__ == "PanicException"
