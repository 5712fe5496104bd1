"""The borrow flag, seen through Python code that calls back into the store
while a method is converting its arguments, or from another thread."""

import threading
import types

import pytest

from conftest import CallsBack, claim


@pytest.mark.parametrize("callback, error, message", [
    (lambda s: s.count_claims(), RuntimeError, "Already mutably borrowed"),
    (lambda s: s.is_read_only(), RuntimeError, "Already mutably borrowed"),
    (lambda s: s.insert_claim(claim("c2")), RuntimeError, "Already borrowed"),
    # The borrow is refused before the bad argument is looked at...
    (lambda s: s.all_claims(limit=-1), RuntimeError, "Already mutably borrowed"),
    # ...and a missing argument before the borrow.
    (lambda s: s.get_claim(), TypeError, "missing 1 required positional argument"),
])
def test_claim_getter_calling_back_during_insert(store, callback, error, message):
    class Reentrant(type(claim())):
        @property
        def confidence(self):
            callback(store)
            return 0.5

        @confidence.setter
        def confidence(self, _):
            pass

    with pytest.raises(error, match=message):
        store.insert_claim(Reentrant("c1"))
    # Every borrow was given back.
    assert store.insert_claim(claim("c1")) is True
    assert store.count_claims() == 1


def test_shared_borrows_admit_each_other_but_not_a_write(store):
    store.insert_claim(claim("c1"))
    seen = []
    assert store.all_claims(CallsBack(lambda: seen.append(store.count_claims()))) != []
    assert seen == [1]
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        store.all_claims(CallsBack(lambda: store.retract_claim("c1")))
    assert store.get_claim("c1")["status"] == "active"


def test_batch_write_releases_the_lock_but_keeps_the_borrow(store):
    outcomes = []
    writing = threading.Event()
    done = threading.Event()

    def reader():
        writing.wait()
        while not done.is_set():
            try:
                store.is_read_only()
                outcomes.append("ran")
            except RuntimeError as error:
                outcomes.append(str(error))

    thread = threading.Thread(target=reader)
    thread.start()
    # A plain status object: reading an enum member's value would run Python
    # code, and with it the other thread, while the claims are converted.
    active = types.SimpleNamespace(value="active")
    claims = [claim(f"c{i}", status=active) for i in range(5000)]
    writing.set()
    try:
        assert store.insert_claims_batch(claims) == 5000
    finally:
        done.set()
        thread.join()
    # The other thread ran while the batch was being written (the lock was
    # released), and found the store borrowed.
    assert "Already mutably borrowed" in outcomes
