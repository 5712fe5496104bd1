"""The two status-word parses, and read-only stores."""

import pytest

import quorix_kova
from conftest import claim


def statuses(store, *ids):
    return [store.get_claim(i)["status"] for i in ids]


@pytest.fixture
def three(store):
    store.insert_claims_batch([claim("c1"), claim("c2"), claim("c3")])
    return store


def test_batch_parse_lowercases_six_words(three):
    assert three.update_claim_status_batch([("c1", "ARCHIVED"), ("c2", "Retracted"),
                                            ("c3", "Degraded"), ("nope", "active")]) == 3
    assert statuses(three, "c1", "c2", "c3") == ["archived", "tombstoned", "provenance_degraded"]


def test_batch_parse_refuses_before_any_update(three):
    with pytest.raises(ValueError) as raised:
        three.update_claim_status_batch([("c1", "archived"), ("c2", "Disputed")])
    assert str(raised.value) == "Unknown claim status: disputed"
    assert statuses(three, "c1", "c2") == ["active", "active"]


def test_single_update_uses_the_stores_wider_parse(three):
    assert three.update_claim_status("c2", "Disputed") is True
    assert three.update_claim_status("c3", "FAILED") is True
    assert three.update_claim_status("missing", "active") is False
    assert statuses(three, "c2", "c3") == ["disputed", "verification_failed"]
    for word in ("Bogus", " active"):
        with pytest.raises(RuntimeError) as raised:
            three.update_claim_status("c1", word)
        assert str(raised.value) == f"ValidationError: Unknown claim status: {word}"


def test_a_nul_in_a_status_word_is_escaped_not_cut(three):
    with pytest.raises(RuntimeError) as raised:
        three.update_claim_status("c1", "Act\0ive")
    assert str(raised.value) == "ValidationError: Unknown claim status: Act\\x00ive"
    with pytest.raises(ValueError) as raised:
        three.update_claim_status_batch([("c1", "Act\0ive")])
    assert str(raised.value) == "Unknown claim status: act\\x00ive"
    assert statuses(three, "c1") == ["active"]


def test_read_only_store_refuses_and_writes_nothing(three, db_path):
    three.close()
    reader = quorix_kova.KovaStore.open_read_only(db_path)
    read_only = "ReadOnlyError: store is read-only"
    assert reader.is_read_only() is True
    assert reader.insert_claim(claim("new")) is False
    assert reader.insert_claims_batch([claim("new2")]) == 0
    for write in (lambda: reader.update_claim_status("c1", "Bogus"),
                  lambda: reader.update_claim_status_batch([("c1", "archived")]),
                  lambda: reader.retract_claim("c1"),
                  lambda: reader.retract_source("src-1")):
        with pytest.raises(RuntimeError) as raised:
            write()
        assert str(raised.value) == read_only
    with pytest.raises(ValueError, match="Unknown claim status: bogus"):
        reader.update_claim_status_batch([("c1", "Bogus")])
    assert reader.count_claims() == 3
    assert statuses(reader, "c1", "c2", "c3") == ["active"] * 3
    reader.close()
