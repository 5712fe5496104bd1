"""A store's files have one name each. LMDB keeps a store's locks, reader
table and transaction counter in lock.mdb, and a process loses every lock it
holds on a file as soon as it closes any descriptor of that file; so a
second name of a store's lock.mdb or data.mdb, opened as a store of its own,
lets the store's locks go or gives one data file two lock tables, and
acknowledged claims are lost. An open that would make a new environment on
such a directory is refused before anything is opened or made: a lock.mdb
that is a symbolic link or has another hard link, a data.mdb with another
hard link (its links followed), and a symbolic link to a file of a store the
process has open in another directory.

The cases of one process run as a driver script (drivers.py), so that a
fault of the store can end only that process. Every case ends in a fresh
process that counts the store's claims and looks for the acknowledged
ones."""

import contextlib
import os
import shutil
import subprocess

import pytest

import quorix_kova
from conftest import census, claims, digest, elsewhere, opened_with, pages_to_free
from drivers import run_driver

K = quorix_kova.KovaStore
ONE_NAME = "a store's files must have one name each"
IN_USE = "ProvenanceError: database in use"
OPEN_ELSEWHERE = "to a file of the store this process has open in {store}"

# What the cases add to the drivers' helpers.
PRELUDE = """
def link():
    # The other directory, `other`, made beside the store by `layout`.
    lock, data = os.path.join(store, "lock.mdb"), os.path.join(store, "data.mdb")
    if layout == "H":
        subprocess.run(["cp", "-al", store, other], check=True, timeout=WAIT)
        return
    os.mkdir(other)
    name = os.link if layout.endswith("hard") else os.symlink
    if layout == "L":
        os.symlink(lock, os.path.join(other, "lock.mdb"))
        os.symlink(data, os.path.join(other, "data.mdb"))
    elif layout.startswith("F"):
        name(lock, os.path.join(other, "lock.mdb"))
        with open(os.path.join(other, "data.mdb"), "wb") as garbage:
            garbage.write(b"no store in here " * 1024)
    elif layout.startswith("Z"):
        name(lock, os.path.join(other, "data.mdb"))
    elif layout.startswith("D"):
        name(data, os.path.join(other, "data.mdb"))


def names():
    return {path: sorted(os.listdir(path)) for path in (store, other)}
"""


@pytest.fixture
def run(tmp_path):
    def run_case(body, **names):
        return run_driver(body, PRELUDE, store=str(tmp_path / "S"), other=str(tmp_path / "O"),
                          target=str(tmp_path / "T"), **names)
    return run_case


def refusal(layout, store):
    """What a refused open of the other directory of `layout` says of the
    file it met."""
    return {
        "H": ["lock.mdb has 2 names (hard links)"],
        "L": [f"lock.mdb is a symbolic link (to {store}/lock.mdb)"],
        "F-hard": ["lock.mdb has 2 names (hard links)"],
        "F-sym": [f"lock.mdb is a symbolic link (to {store}/lock.mdb)"],
        "Z-hard": ["data.mdb has 2 names (hard links)"],
        "Z-sym": [f"data.mdb is a symbolic link (to {store}/lock.mdb)",
                  OPEN_ELSEWHERE.format(store=store)],
        "D-hard": ["data.mdb has 2 names (hard links)"],
        "D-sym": [f"data.mdb is a symbolic link (to {store}/data.mdb)",
                  OPEN_ELSEWHERE.format(store=store)],
    }[layout]


def refused(text, fragments):
    return ONE_NAME in text and all(fragment in text for fragment in fragments)


# The other directory: H, a copy of the store made of hard links (cp -al); L,
# symbolic links of both files; F, a hard or symbolic link of the store's
# lock.mdb beside a data.mdb that is no store; Z, a link of the store's
# lock.mdb as its data.mdb; D, a link of the store's data.mdb and nothing else.
ROWS = [
    ("H", "KovaStore"), ("H", "open_read_only"), ("H", "merge_from"),
    ("L", "KovaStore"),
    ("F-hard", "KovaStore"), ("F-hard", "open_read_only"),
    ("F-sym", "KovaStore"), ("F-sym", "open_read_only"),
    ("Z-hard", "KovaStore"), ("Z-hard", "open_read_only"), ("Z-hard", "merge_from"),
    ("Z-sym", "KovaStore"), ("Z-sym", "open_read_only"), ("Z-sym", "merge_from"),
    ("D-hard", "both write"), ("D-sym", "both write"),
]


# Made while the store is closed, a hard link gives the store's own files two
# names, and the store is refused too until the other name is gone.
@pytest.mark.parametrize("when", ["before", "after"])
@pytest.mark.parametrize("layout, call", ROWS)
def test_another_name_of_an_open_stores_file_is_refused_and_the_store_keeps_its_locks(
        run, tmp_path, layout, call, when):
    seen = run("""
        first = K(store)
        write(first, "first")
        first.close()
        if when == "before":
            link()
            made = names()
        try:
            a = K(store)
            seen["store"] = "opened"
            write(a, "mine")
        except ValueError as error:
            a = None
            seen["store"] = str(error)
        if when == "after":
            link()
            made = names()
        seen["step"] = outcome(lambda: open_other(call, a))
        seen["names kept"] = names() == made
        shutil.rmtree(other)
        a = a or K(store)
        seen["compact elsewhere"] = elsewhere(store, "compact")
        write(a, "late")
        a.close()
        seen["census"] = census(store, *acknowledged)
        seen["acknowledged"] = acknowledged
    """, layout=layout, call=call, when=when)
    store = str(tmp_path / "S")
    acknowledged = seen.pop("acknowledged")
    store_refused, step = seen.pop("store"), seen.pop("step")
    if when == "before" and layout.endswith(("H", "hard")):
        own = "data.mdb" if layout.startswith("D") else "lock.mdb"
        assert refused(store_refused, [f"{own} has 2 names (hard links)"]), store_refused
    else:
        assert store_refused == "opened"
    assert refused(step, refusal(layout, store)), step
    assert "late9" in acknowledged
    assert seen == {"names kept": True, "compact elsewhere": IN_USE,
                    "census": {"count": len(acknowledged), "found": acknowledged}}


# Another path of the store's own directory, not of its files, is the open
# store: an open through it joins the store, and its close leaves the store
# locked.
def a_link_to(store):
    os.symlink(store, f"{store}-link")
    return f"{store}-link"


def the_dot_of(store):
    return os.path.join(store, ".")


@pytest.mark.parametrize("path_of", [a_link_to, the_dot_of])
def test_another_path_of_the_stores_directory_joins_the_open_store(tmp_path, path_of):
    store = str(tmp_path / "S")
    a = opened_with(store, "mine", 10)
    b = K(path_of(store))
    assert b.count_claims() == 10
    assert b.insert_claims_batch(claims("b", 10)) == 10
    assert a.count_claims() == 20
    b.close()
    assert elsewhere(store, "compact") == IN_USE
    assert a.insert_claims_batch(claims("late", 10)) == 10
    a.close()
    assert census(store, "mine0", "b9", "late9") == {"count": 30, "found": ["mine0", "b9", "late9"]}


# A child made by fork opens its own object on the store, its parent closes
# theirs, and the child meets the other directory.
@pytest.mark.parametrize("layout, call", [
    ("H", "KovaStore"), ("H", "open_read_only"), ("H", "merge_from"),
    ("F-hard", "KovaStore"), ("F-sym", "KovaStore"), ("F-sym", "open_read_only")])
def test_a_forked_childs_own_store_keeps_its_locks_against_another_name(
        run, tmp_path, layout, call):
    seen = run("""
        a = K(store)
        write(a, "parent")
        pid = fork()
        if pid == 0:
            b = K(store)
            write(b, "child")
            child_end.send("open")
            receive(child_end)
            link()
            made = names()
            report = {"step": outcome(lambda: open_other(call, b)), "names kept": names() == made}
            shutil.rmtree(other)
            report["compact elsewhere"] = elsewhere(store, "compact")
            write(b, "late")
            b.close()
            report["acknowledged"] = acknowledged
            child_end.send(report)
            sys.exit(0)
        receive(parent_end)
        a.close()
        parent_end.send("closed")
        seen.update(receive(parent_end))  # its acknowledged claims follow the parent's
        seen["child exit"] = exit_code(pid)
        seen["census"] = census(store, *seen["acknowledged"])
    """, layout=layout, call=call)
    acknowledged, step = seen.pop("acknowledged"), seen.pop("step")
    assert refused(step, refusal(layout, str(tmp_path / "S"))), step
    assert acknowledged[0] == "parent0" and "late9" in acknowledged
    assert seen == {"names kept": True, "compact elsewhere": IN_USE, "child exit": 0,
                    "census": {"count": len(acknowledged), "found": acknowledged}}


def listing(*paths):
    return {str(path): sorted(os.listdir(path)) for path in paths}


def test_a_store_with_a_hard_linked_copy_is_refused_in_every_process(tmp_path):
    store, copy, target = tmp_path / "S", tmp_path / "H", tmp_path / "T"
    kova = K(str(store))
    kova.insert_claims_batch(claims("kept", 3000))
    assert pages_to_free(kova) == 2000  # so that a compact() would replace data.mdb
    kova.close()
    subprocess.run(["cp", "-al", str(store), str(copy)], check=True, timeout=60)
    before = listing(store, copy)

    # Each in a fresh process. A compact() would leave the two directories
    # with one lock.mdb behind two data files, to be written through both.
    for path, action in [(store, "compact"), (copy, "make"), (store, "make"),
                         (store, "open_read_only"), (copy, "merge_into")]:
        text = elsewhere(path, action, target)
        assert refused(text, ["lock.mdb has 2 names (hard links)"]), (path, action, text)
    assert listing(store, copy) == before

    shutil.rmtree(copy)
    assert census(store, "kept0", "kept2999", "bulk0", "theirs0") == {
        "count": 3000, "found": ["kept0", "kept2999"]}


# Another directory whose file is a second name of a closed store's data.mdb:
# as its lock.mdb, by a hard or a symbolic link, or as its data.mdb by a
# symbolic link while the file has a second hard link. (merge_from of a
# directory without a data.mdb finds no store there and opens nothing.)
@pytest.mark.parametrize("layout, action", [
    ("lock hard", "make"), ("lock hard", "open_read_only"),
    ("lock sym", "make"), ("lock sym", "open_read_only"),
    ("data sym to 2 names", "make"), ("data sym to 2 names", "open_read_only"),
    ("data sym to 2 names", "merge_into")])
def test_another_name_of_a_closed_stores_data_file_is_refused_and_leaves_it_whole(
        tmp_path, layout, action):
    store, other, second = tmp_path / "T", tmp_path / "Z", tmp_path / "T2"
    kova = K(str(store))
    kova.insert_claims_batch(claims("t", 100))
    kova.close()
    data = str(store / "data.mdb")
    other.mkdir()
    second.mkdir()
    if layout == "lock hard":
        os.link(data, other / "lock.mdb")
        fragments = ["lock.mdb has 2 names (hard links)"]
    elif layout == "lock sym":
        os.symlink(data, other / "lock.mdb")
        fragments = [f"lock.mdb is a symbolic link (to {data})"]
    else:
        os.link(data, second / "data.mdb")
        os.symlink(data, other / "data.mdb")
        fragments = [f"data.mdb is a symbolic link (to {data})", "2 names (hard links)"]
    before, data_before = listing(store, other, second), digest(data)

    text = elsewhere(other, action, tmp_path / "M")
    assert refused(text, fragments), text
    assert listing(store, other, second) == before
    assert digest(data) == data_before

    shutil.rmtree(other)
    shutil.rmtree(second)
    assert census(store, "t0", "t99", "theirs0") == {"count": 100, "found": ["t0", "t99"]}


# A refused open of another name says what to remove, not that a process
# holds the store: "Database already open" would send the user to delete a
# lock file, when often nothing runs at all (a cp -al copy). Paths in the
# text may hold "lock" too. Each makes the directory `other` beside the
# closed store (keeping the store open in this process where it says so)
# and returns what its refused open reads.
def hard_linked_copy(store, other, keep):
    subprocess.run(["cp", "-al", store, other], check=True, timeout=60)
    return (f"lock.mdb has 2 names (hard links); {ONE_NAME}: remove the other name "
            "(cp -al makes no copy; copy a closed store with cp -a)")


def linked_lock(store, other, keep):
    os.mkdir(other)
    os.symlink(f"{store}/lock.mdb", f"{other}/lock.mdb")
    return (f"lock.mdb is a symbolic link (to {store}/lock.mdb); {ONE_NAME}: "
            "remove the link, or open the store's own directory")


def linked_data_of_the_open_store(store, other, keep):
    keep.enter_context(K(store))
    os.mkdir(other)
    os.symlink(f"{store}/data.mdb", f"{other}/data.mdb")
    return (f"data.mdb is a symbolic link (to {store}/data.mdb) to a file of the store this "
            f"process has open in {store}; {ONE_NAME}: open the store through {store}")


@pytest.mark.parametrize("lay_out, opened, parent", [
    (hard_linked_copy, "S", "plain"), (hard_linked_copy, "O", "plain"),
    (linked_lock, "O", "plain"),
    (linked_data_of_the_open_store, "O", "blocks"), (linked_data_of_the_open_store, "O", "plain"),
])
def test_a_refused_name_is_not_told_as_a_database_already_open(tmp_path, lay_out, opened, parent):
    base = tmp_path / parent
    assert ("lock" in str(base)) == (parent == "blocks")
    store, other = str(base / "S"), str(base / "O")
    opened_with(store, "s", 10).close()
    with contextlib.ExitStack() as keep:
        refusal = lay_out(store, other, keep)
        with pytest.raises(ValueError) as raised:
            K({"S": store, "O": other}[opened])
    assert str(raised.value) == "ProvenanceError: open LMDB environment: " + refusal
