"""merge_from: copying another store directory into this one."""

import os

import pytest

import quorix_kova
from conftest import claim, same_as

K = quorix_kova.KovaStore


@pytest.fixture
def source_path(tmp_path):
    path = str(tmp_path / "source")
    source = K(path)
    source.upsert_entity("a", "gene", "Gene A")
    source.insert_claims_batch([claim("c1"), claim("gone"), same_as("s1", "a", "b")])
    source.retract_claim("gone")
    source.close()
    return path


def test_signature_and_doc():
    assert K.merge_from.__text_signature__ == "($self, source_path)"
    assert K.merge_from.__doc__.endswith(
        "Merge all claims and entities from another LMDB database into this store.\n"
        "Stays entirely in Kova for maximum throughput. Returns number of merged claims.")


def test_merge_copies_claims_entities_statuses_and_aliases(store, source_path):
    store.insert_claim(claim("c1", content_id="kept"))
    assert store.merge_from(source_path=source_path) == 2
    assert store.get_claim("c1")["content_id"] == "kept"
    assert store.get_entity("a")["name"] == "Gene A"
    assert store.get_claim("gone")["status"] == "tombstoned"
    assert store.claims_by_source_id("src-1") == [store.get_claim("c1"), store.get_claim("s1")]
    assert store.resolve("a") == "b"
    assert store.merge_from(source_path) == 0


@pytest.mark.parametrize("target, source, message", [
    (lambda db: K(db), lambda db, src: src + "-missing",
     "ProvenanceError: merge_from: source database not found: {source}"),
    (lambda db: K(db), lambda db, src: db,
     "ProvenanceError: open source LMDB: an environment is already opened with different options"),
    (lambda db: K(db).close() or K.open_read_only(db), lambda db, src: src,
     "ProvenanceError: cannot merge into a read-only store"),
])
def test_refusals_raise_runtime_error(db_path, source_path, target, source, message):
    kova = target(db_path)
    path = source(db_path, source_path)
    with pytest.raises(RuntimeError) as raised:
        kova.merge_from(path)
    assert str(raised.value) == message.format(source=path)
    assert kova.count_claims() == 0


def a_regular_file(place):
    (place / "file").write_bytes(b"no store")
    return place / "file"


def a_dangling_data_link(place):
    (place / "dir").mkdir()
    os.symlink(place / "nowhere", place / "dir" / "data.mdb")
    return place / "dir"


# Nothing is made at a source path that holds no store: no lock.mdb beside
# the path or in it, no file where a link points.
@pytest.mark.parametrize("source_in", [a_regular_file, a_dangling_data_link])
def test_a_source_without_a_store_is_not_found_and_nothing_is_made(store, tmp_path, source_in):
    place = tmp_path / "place"
    place.mkdir()
    source = source_in(place)
    made = sorted(place.rglob("*"))
    with pytest.raises(RuntimeError) as raised:
        store.merge_from(str(source))
    assert str(raised.value) == f"ProvenanceError: merge_from: source database not found: {source}"
    assert sorted(place.rglob("*")) == made
    assert store.count_claims() == 0


def test_argument_error(store):
    with pytest.raises(TypeError) as raised:
        store.merge_from(b"path")
    assert str(raised.value) == (
        "argument 'source_path': 'bytes' object cannot be converted to 'PyString'")


def test_closed_store_faults(store, tmp_path):
    source = str(tmp_path / "plain-source")
    K(source).close()
    store.close()
    with pytest.raises(BaseException) as raised:
        store.merge_from(source)
    assert type(raised.value).__name__ == "PanicException"
    assert raised.value.args == ("LMDB environment already closed",)
