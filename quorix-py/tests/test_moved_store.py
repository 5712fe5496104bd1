"""A store is the directory it was opened on. Renamed, deleted or swapped
while objects are open, each object stays on its own store: its writes and
compact() go there, and a store made at the old path is another store,
opened as itself.

Each case ends in a fresh process that counts the claims of each directory
and looks for the ones the case wrote."""

import os
import shutil

import pytest

import quorix_kova
from conftest import census, claims, elsewhere, opened_with, outcome

K = quorix_kova.KovaStore
DIFFERENT_OPTIONS = "an environment is already opened with different options"


@pytest.fixture
def paths(tmp_path):
    return tmp_path / "store", tmp_path / "renamed"


@pytest.mark.parametrize("two_objects", [False, True])
@pytest.mark.parametrize("store_at_old_path", [True, False])
def test_compact_works_on_the_renamed_store(paths, two_objects, store_at_old_path):
    store, renamed = paths
    a = opened_with(store, "mine", 100)
    os.rename(store, renamed)
    b = K(str(renamed)) if two_objects else a
    if two_objects:
        a.close()
    if store_at_old_path:
        assert elsewhere(store, "make") == "5"
    b.checkpoint()

    assert b.compact() is True
    assert b.count_claims() == 100
    assert b.get_claim("theirs0") is None
    assert b.insert_claims_batch(claims("late", 10)) == 10
    b.close()
    assert census(renamed, "mine99", "late9", "theirs0") == {
        "count": 110, "found": ["mine99", "late9"]}
    if store_at_old_path:
        assert census(store, "mine0", "late0", "theirs4") == {"count": 5, "found": ["theirs4"]}
    else:
        assert not store.exists()


def test_a_deleted_store_is_not_compacted_and_its_path_opens_a_new_one(paths):
    store, _ = paths
    a = opened_with(store, "mine", 100)
    shutil.rmtree(store)
    with pytest.raises(RuntimeError, match="compact open: the store's files are no longer in its "
                                           r"directory \(deleted or replaced\)"):
        a.compact()
    assert not store.exists()
    assert a.count_claims() == 100

    assert elsewhere(store, "make") == "5"
    c = K(str(store))
    assert c.count_claims() == 5
    assert c.insert_claims_batch(claims("late", 10)) == 10
    c.close()
    assert a.insert_claims_batch(claims("gone", 3)) == 3
    a.close()
    assert census(store, "mine0", "late9", "theirs0", "gone0") == {
        "count": 15, "found": ["late9", "theirs0"]}


# An open at a path that now names another directory opens that store, even
# while the moved store, once at that path, is open, closing or compacting.
@pytest.mark.parametrize("closing", [False, True])
@pytest.mark.parametrize("call", ["KovaStore", "open_read_only", "merge_from"])
def test_a_new_store_at_a_moved_stores_path_opens_as_itself(paths, call, closing):
    store, renamed = paths
    a = opened_with(store, "mine", 100)
    os.rename(store, renamed)
    assert elsewhere(store, "make") == "5"
    holder = a
    if closing:
        holder = K(str(renamed))
        a.close()  # its store is closing until `holder` closes too

    if call == "merge_from":
        assert holder.merge_from(str(store)) == 5
    else:
        opened = getattr(K, call)(str(store)) if call == "open_read_only" else K(str(store))
        assert opened.count_claims() == 5
        assert opened.get_claim("mine0") is None
        if call == "KovaStore":
            assert opened.insert_claims_batch(claims("late", 10)) == 10
        opened.close()
    assert holder.count_claims() == (105 if call == "merge_from" else 100)
    holder.close()
    assert census(store, "mine0", "late9", "theirs0")["count"] == (15 if call == "KovaStore" else 5)
    assert census(renamed, "mine0", "theirs0") == {
        "count": 105 if call == "merge_from" else 100,
        "found": ["mine0", "theirs0"] if call == "merge_from" else ["mine0"]}


def test_two_objects_on_a_new_store_at_an_old_path_are_one_store(paths):
    store, renamed = paths
    a = opened_with(store, "mine", 100)
    os.rename(store, renamed)
    assert elsewhere(store, "make") == "5"
    first, second = K(str(store)), K(str(store))
    first.close()
    assert elsewhere(store, "compact") == "ProvenanceError: database in use"
    assert second.insert_claims_batch(claims("late", 10)) == 10
    second.close()
    a.close()
    assert census(store, "late9", "mine0") == {"count": 15, "found": ["late9"]}
    assert census(renamed)["count"] == 100


def test_stores_that_swap_names_while_open(tmp_path):
    cur, staging, old = tmp_path / "cur", tmp_path / "staging", tmp_path / "cur.old"
    x = opened_with(cur, "cur", 100)
    y = opened_with(staging, "staging", 50)
    os.rename(cur, old)
    os.rename(staging, cur)

    z = K(str(cur))
    assert z.count_claims() == 50
    assert z.insert_claims_batch(claims("z", 10)) == 10
    assert y.count_claims() == 60
    assert outcome(lambda: K.open_read_only(str(cur))) == \
        "ProvenanceError: open read-only LMDB: " + DIFFERENT_OPTIONS
    assert outcome(lambda: x.merge_from(str(cur))) == \
        "ProvenanceError: open source LMDB: " + DIFFERENT_OPTIONS
    assert y.insert_claims_batch(claims("y", 10)) == 10
    y.close()
    assert elsewhere(cur, "compact") == "ProvenanceError: database in use"
    assert z.compact() is True
    assert z.count_claims() == 70
    z.close()
    assert x.insert_claims_batch(claims("x", 5)) == 5
    x.close()
    assert census(cur, "staging0", "z9", "y9", "cur0") == {
        "count": 70, "found": ["staging0", "z9", "y9"]}
    assert census(old, "cur99", "x4", "z0") == {"count": 105, "found": ["cur99", "x4"]}
