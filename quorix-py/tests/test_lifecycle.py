"""Opening, closing and releasing stores."""

import gc
import os

import pytest

import quorix_kova
from conftest import Entity, claim, opened_with, same_as

K = quorix_kova.KovaStore
CLOSED = "LMDB environment already closed \u2014 check for double-close or use-after-close bugs"


def test_after_close_faults_escape_except_exception_and_the_rest_works(store):
    store.insert_claim(claim("c1"))
    assert store.close() is None
    for query in (store.count_claims, lambda: store.get_claim("c1")):
        with pytest.raises(BaseException) as raised:
            try:
                query()
            except Exception:  # a fault must not be swallowed here
                pytest.fail("PanicException was caught as an Exception")
        assert type(raised.value).__name__ == "PanicException"
        assert raised.value.args == (CLOSED,)
    assert store.is_read_only() is False
    assert store.close() is None
    assert store.checkpoint() is None
    assert store.__enter__() is store


def test_with_block_closes_and_lets_the_exception_through(db_path):
    with pytest.raises(KeyError):
        with K(db_path) as kova:
            kova.insert_claim(claim("c1"))
            raise KeyError("inside")
    with pytest.raises(BaseException, match="already closed"):
        kova.count_claims()
    assert K(db_path).__exit__(None, None, None) is False


def test_open_refusals(tmp_path):
    legacy = tmp_path / "legacy.db"
    legacy.write_bytes(b"old")
    with pytest.raises(ValueError) as raised:
        K(str(legacy))
    assert str(raised.value) == (
        f"ProvenanceError: Legacy database format detected at {legacy}. "
        "Only LMDB databases are supported. Please re-create the database.")
    assert legacy.read_bytes() == b"old"
    with pytest.raises(RuntimeError, match="^ProvenanceError: "):
        K.open_read_only(str(tmp_path / "missing"))


def refused_as_legacy(path, hint):
    """KovaStore(path) refuses a file as a legacy database, ending with `hint`."""
    with pytest.raises(ValueError) as raised:
        K(path)
    assert str(raised.value) == (
        f"ProvenanceError: Legacy database format detected at {path}. "
        f"Only LMDB databases are supported. Please re-create the database. {hint}")


# A store's data file given in place of its directory: re-creating the
# database, as the refusal advises for a legacy file, would lose the store,
# so the text names the directory to open, as the path gives it.
@pytest.mark.parametrize("holder, given, directory", [
    ("store", "{folder}/data.mdb", "{folder}"),
    ("store", "data.mdb", "."),
    ("plain", "{folder}/data.mdb", "{folder}"),
])
def test_a_data_mdb_file_is_refused_with_the_directory_to_open(
        tmp_path, monkeypatch, holder, given, directory):
    folder = tmp_path / holder
    if holder == "store":
        opened_with(folder, "c", 3).close()
    else:
        folder.mkdir()
        (folder / "data.mdb").write_bytes(b"old")
    before = {f.name: f.read_bytes() for f in folder.iterdir()}
    monkeypatch.chdir(folder)
    refused_as_legacy(given.format(folder=folder),
                      "(a store keeps its data in a file named data.mdb: to open the store, "
                      f"give its directory, {directory.format(folder=folder)})")
    assert {f.name: f.read_bytes() for f in folder.iterdir()} == before
    assert os.listdir(tmp_path) == [holder]


# L/data.mdb a symbolic link to store S's data file: the directory the link is
# in is not the store's to open, so the text names the file it leads to, a
# relative link resolved against L (against the working directory, W/deep,
# "../S" would lead to W/S, which does not exist).
@pytest.mark.parametrize("target, given", [
    ("{tmp}/S/data.mdb", "{tmp}/L/data.mdb"),
    ("../S/data.mdb", "{tmp}/L/data.mdb"),
    ("../S/data.mdb", "../../L/data.mdb"),
], ids=["absolute link", "relative link", "relative link and path"])
def test_a_linked_data_mdb_is_refused_with_the_file_it_leads_to(
        tmp_path, monkeypatch, target, given):
    opened_with(tmp_path / "S", "c", 3).close()
    (tmp_path / "L").mkdir()
    os.symlink(target.format(tmp=tmp_path), tmp_path / "L" / "data.mdb")
    (tmp_path / "W" / "deep").mkdir(parents=True)
    monkeypatch.chdir(tmp_path / "W" / "deep")

    def tree():  # each entry: a link's target, a file's bytes, False for a directory
        return {str(p): os.readlink(p) if p.is_symlink() else p.is_file() and p.read_bytes()
                for p in tmp_path.rglob("*")}

    before = tree()
    refused_as_legacy(given.format(tmp=tmp_path),
                      "(a store keeps its data in a file named data.mdb; this one is a symbolic "
                      f"link to {tmp_path}/S/data.mdb: a store whose data file is linked must be "
                      "opened through the same directory in every process)")
    assert tree() == before


def test_a_path_holding_a_nul_is_refused_before_anything_happens(tmp_path):
    # d/x holds a store, so a path cut at the NUL would open or merge it.
    prefix = tmp_path / "x"
    source = K(str(prefix))
    source.insert_claim(claim("c1"))
    source.close()
    cut = str(prefix) + "\0other"
    target = K(str(tmp_path / "target"))
    try:
        for use in (lambda: K(cut), lambda: K(db_path=str(tmp_path / "new\0")),
                    lambda: K.open_read_only(cut), lambda: target.merge_from(cut)):
            with pytest.raises(ValueError, match="^embedded null character in path$"):
                use()
        assert target.count_claims() == 0
    finally:
        target.close()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["target", "x"]


def test_release_without_close_keeps_aliases(db_path):
    kova = K(db_path)
    kova.insert_claim(same_as("s1", "x", "y"))
    kova.insert_claim(claim("c1", subject=Entity("y")))
    del kova  # no close(): the alias table is only in memory until released
    gc.collect()
    reopened = K(db_path)
    try:
        assert sorted(c["claim_id"] for c in reopened.claims_for("x")) == ["c1", "s1"]
    finally:
        reopened.close()
