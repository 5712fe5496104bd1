"""A store whose files are removed while an object has it open (the
directory kept) is still that object's store, and no other: an open of the
directory afterwards makes or joins the store now in it. The process knows
an open store by the files its environment has open, its lock.mdb or its
data.mdb, so when only one of them is replaced the directory is still the
open store.

Each case ends in a fresh process that counts the claims in the directory
and looks for the ones the case wrote."""

import os
import subprocess
import sys
from contextlib import contextmanager

import pytest

import quorix_kova
from conftest import census, claims, elsewhere, opened_with, outcome

K = quorix_kova.KovaStore
IN_USE = "ProvenanceError: database in use"
FILES_GONE = ("ProvenanceError: compact open: the store's files are no longer in its "
              "directory (deleted or replaced)")
CLOSING = "database is in a closing phase, you can't open it at the same time"

# Run by another process: opens the store at argv[1], prints its count and
# keeps it open until its standard input closes.
HOLD = """
import sys, quorix_kova
store = quorix_kova.KovaStore(sys.argv[1])
print(store.count_claims(), flush=True)
sys.stdin.read()
store.close()
"""


@contextmanager
def opened_elsewhere(path, stays_open):
    """Another process opens the store at `path` and closes it, before the
    block or, when it `stays_open`, after; yields the count it found."""
    if not stays_open:
        yield elsewhere(path, "count_claims")
        return
    holder = subprocess.Popen([sys.executable, "-c", HOLD, str(path)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        yield holder.stdout.readline().strip()
    finally:
        holder.stdin.close()
        holder.wait(timeout=60)


@pytest.fixture
def store(tmp_path):
    return tmp_path / "store"


@pytest.mark.parametrize("made_elsewhere", [False, True])
def test_an_open_after_the_files_are_removed_is_the_new_store(store, made_elsewhere):
    a = opened_with(store, "mine", 10)
    os.remove(store / "lock.mdb")
    os.remove(store / "data.mdb")
    theirs = 0
    if made_elsewhere:
        assert elsewhere(store, "make") == "5"
        theirs = 5

    b = K(str(store))
    assert b.count_claims() == theirs
    assert b.insert_claims_batch(claims("b", 4)) == 4
    c = K(str(store))  # joins b: its environment holds the files now there
    assert c.count_claims() == theirs + 4
    assert c.get_claim("mine0") is None
    assert c.insert_claims_batch(claims("c", 6)) == 6
    assert b.count_claims() == theirs + 10
    assert a.count_claims() == 10
    assert a.get_claim("b0") is None
    assert outcome(a.compact) == FILES_GONE

    b.close()  # the new store is closing until c closes too
    assert outcome(lambda: K.open_read_only(str(store))) == \
        "ProvenanceError: open read-only LMDB: " + CLOSING
    assert outcome(lambda: a.merge_from(str(store))) == \
        "ProvenanceError: open source LMDB: " + CLOSING
    assert a.insert_claims_batch(claims("gone", 3)) == 3
    c.close()
    a.close()
    assert census(store, "mine0", "gone0", "b3", "c5") == {
        "count": theirs + 10, "found": ["b3", "c5"]}


@pytest.mark.parametrize("stays_open", [False, True])
def test_a_lock_file_made_anew_by_another_process_leaves_the_open_store_found(store, stays_open):
    a = opened_with(store, "mine", 10)
    os.remove(store / "lock.mdb")
    with opened_elsewhere(store, stays_open) as counted_there:
        assert counted_there == "10"
        b = K(str(store))
        assert b.count_claims() == 10
        assert b.insert_claims_batch(claims("b", 10)) == 10
        assert a.count_claims() == 20
        assert outcome(b.compact) == IN_USE
        a.close()
        # Whether or not the process that made the new lock.mdb is still
        # there, others may be on the one the store opened.
        assert outcome(b.compact) == IN_USE
        b.close()
    assert census(store, "mine0", "b9") == {"count": 20, "found": ["mine0", "b9"]}


def test_a_replaced_data_file_leaves_the_open_store_found_and_uncompacted(store, tmp_path):
    other = tmp_path / "other"
    a = opened_with(store, "mine", 10)
    assert elsewhere(other, "make") == "5"
    os.replace(other / "data.mdb", store / "data.mdb")

    b = K(str(store))
    assert b.count_claims() == 10
    assert b.get_claim("theirs0") is None
    assert b.insert_claims_batch(claims("b", 10)) == 10
    assert a.count_claims() == 20
    a.close()
    assert outcome(b.compact) == FILES_GONE
    assert b.count_claims() == 20
    b.close()
    assert census(store, "mine0", "b9", "theirs0") == {"count": 5, "found": ["theirs0"]}
