"""Bulk ingest: the entities dict and the claim rows, where endpoint names
come from, what a bad input leaves behind (nothing), and the read-only
refusals."""

import pytest

import quorix_kova

K = quorix_kova.KovaStore


def row(claim_id, subject="e1", obj="e2", confidence=0.5, timestamp=100, **positions):
    """A 16-item claim row as bulk loaders write it; p<N>=value replaces position N."""
    items = [subject, obj, claim_id, "content-" + claim_id, "activates", "causal", confidence,
             "paper", "src-1", "ignored", 9, None, [], {}, timestamp, object()]
    for position, value in positions.items():
        items[int(position[1:])] = value
    return tuple(items)


def endpoints(store, claim_id):
    claim = store.get_claim(claim_id)
    return [(end["id"], end["entity_type"], end["display_name"])
            for end in (claim["subject"], claim["object"])]


@pytest.mark.parametrize("method, signature", [
    ("insert_bulk", "($self, entities, claim_rows, timestamp)"),
    ("upsert_entities_batch", "($self, entities, timestamp)"),
])
def test_signatures(method, signature):
    assert getattr(K, method).__text_signature__ == signature


def test_upsert_doc_keeps_its_dash_and_indent():
    assert K.upsert_entities_batch.__doc__.splitlines()[3:] == [
        "then call insert_bulk with entities={} \u2014 Kova resolves display names",
        "from the store's own indexes.",
        "",
        "Accepts the same dict format as insert_bulk:",
        "  {entity_id: (entity_type, display_name, ext_ids_json)}",
    ]


GOOD = {"e1": ("gene", "One", "")}


@pytest.mark.parametrize("entities, rows, error, message", [
    ([], [], TypeError, "argument 'entities': 'list' object cannot be converted to 'PyDict'"),
    ({}, (row("c1"),), TypeError,
     "argument 'claim_rows': 'tuple' object cannot be converted to 'PyList'"),
    ({1: ("gene", "", "")}, [], TypeError, "'int' object cannot be converted to 'PyString'"),
    ({"e1": ["gene", "", ""]}, [], TypeError, "'list' object cannot be converted to 'PyTuple'"),
    ({"e1": ("gene", "")}, [], IndexError, "tuple index out of range"),
    ({"e1": ("gene", None, "")}, [], TypeError,
     "'NoneType' object cannot be converted to 'PyString'"),
    ({"e1": ("gene", "\ud800", "")}, [], UnicodeEncodeError, None),
    (GOOD, [row("c1"), row("c2")[:14]], IndexError, "tuple index out of range"),
    (GOOD, [row("c1"), 5], TypeError, None),
    (GOOD, [row("c1", p2=1)], TypeError, "'int' object cannot be converted to 'PyString'"),
    (GOOD, [row("c1", confidence="high")], TypeError, None),
    (GOOD, [row("c1", timestamp=1.5)], TypeError, None),
    (GOOD, [row("c1", timestamp=2**63)], OverflowError, None),
])
def test_bad_input_writes_nothing(store, entities, rows, error, message):
    with pytest.raises(error) as raised:
        store.insert_bulk(entities, rows, 0)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message
    assert store.count_claims() == 0
    assert store.get_entity("e1") is None


@pytest.mark.parametrize("timestamp, error", [(None, TypeError), (2**63, OverflowError)])
def test_timestamp_argument_must_be_a_signed_64_bit_int(store, timestamp, error):
    with pytest.raises(error) as raised:
        store.upsert_entities_batch(GOOD, timestamp)
    if error is TypeError:
        assert str(raised.value).startswith("argument 'timestamp': ")
    assert store.get_entity("e1") is None


@pytest.mark.parametrize("ext_ids_json, expected", [
    ("", {}),
    ("{}", {}),
    ('{"k": "v"}', {"k": "v"}),
    ('{"k": "v"} \t\r\n', {"k": "v"}),
    ('{"k": "a", "k": "b", "j": "\\u00e9"}', {"k": "b", "j": "\u00e9"}),
    ('{"k": "v"} x', {}),
    ('["k", "v"]', {}),
    ('{"k": 1}', {}),
    ('{"k": "v", "n": null}', {}),
    ("{not json", {}),
])
def test_external_ids_come_from_a_json_object_of_strings(store, ext_ids_json, expected):
    assert store.upsert_entities_batch({"e1": ("gene", "One", ext_ids_json, "extra")}, 5) == 1
    assert store.get_entity("e1")["external_ids"] == expected


def test_endpoint_names_come_from_the_call_then_the_store_then_the_id(store):
    store.upsert_entity("e1", "gene", "Stored one")
    store.upsert_entity("e2", "gene", "Stored two")
    inserted = store.insert_bulk(
        {"e1": ("protein", "", "")},
        [row("c1", "e1", "e2"), row("c2", "e2", "unknown", confidence=1, timestamp=-7)[:15]],
        12345)
    assert inserted == 2
    assert endpoints(store, "c1") == [("e1", "protein", ""), ("e2", "gene", "Stored two")]
    assert endpoints(store, "c2") == [("e2", "gene", "Stored two"),
                                      ("unknown", "entity", "unknown")]
    assert store.get_entity("unknown") is None
    c2 = store.get_claim("c2")
    assert (c2["confidence"], c2["timestamp"]) == (1.0, -7)
    assert (c2["predicate"], c2["provenance"]["source_type"], c2["provenance"]["source_id"]) == (
        {"id": "activates", "predicate_type": "causal"}, "paper", "src-1")
    assert (c2["status"], c2["namespace"], c2["payload"], c2["expires_at"]) == (
        "active", "", None, 0)


def test_two_phase_load_takes_names_from_the_store(store):
    entities = {"e1": ("gene", "One", '{"ncbi": "1"}'), "e2": ("drug", "Two", "{}"),
                "x" * 491: ("gene", "too long a key", "")}
    assert store.upsert_entities_batch(entities, 42) == 3  # the long id is skipped, not refused
    assert store.get_entity("x" * 491) is None
    rows = [row("c1", "e1", "e2"), row("c1", "e2", "e1"), row("c2", "e2", "e1")]
    assert store.insert_bulk({}, rows, 0) == 2  # the repeated claim id is inserted once
    assert endpoints(store, "c2") == [("e2", "drug", "Two"), ("e1", "gene", "One")]
    assert store.insert_bulk({}, [row("c2")], 0) == 0
    assert store.insert_bulk({}, [], 0) == 0
    assert store.upsert_entities_batch({}, 0) == 0


def test_read_only_store_refuses_entities_but_not_an_empty_load(db_path):
    with K(db_path):
        pass
    reader = K.open_read_only(db_path)
    try:
        for call in (lambda: reader.upsert_entities_batch({}, 0),
                     lambda: reader.insert_bulk(GOOD, [row("c1")], 0)):
            with pytest.raises(RuntimeError) as raised:
                call()
            assert str(raised.value) == "ReadOnlyError: store is read-only"
        assert reader.insert_bulk({}, [row("c1")], 0) == 0
        assert reader.count_claims() == 0 and reader.get_entity("e1") is None
    finally:
        reader.close()


class Row(tuple):
    """A row whose reading runs Python code."""

    def __new__(cls, items, on_read):
        made = super().__new__(cls, items)
        made.on_read = on_read
        return made

    def __getitem__(self, position):
        self.on_read()
        return tuple.__getitem__(self, position)


def test_reading_stops_at_the_end_of_a_list_that_shrinks(store):
    rows = []
    rows.extend([Row(row("c1"), lambda: rows.clear()), row("c2"), row("c3")])
    assert store.insert_bulk({}, rows, 0) == 1
    assert store.claim_exists("c1") and not store.claim_exists("c2")


def test_reading_a_row_cannot_reenter_the_store(store):
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        store.insert_bulk(GOOD, [Row(row("c1"), store.count_claims)], 0)
    assert store.count_claims() == 0 and store.get_entity("e1") is None
