"""Alias groups with several stores on one directory: KovaStore objects of
one process, other processes, and a process killed before it flushed. The
stored alias table is always a replay of the stored same_as / not_same_as
claims in the order they were written, whoever wrote them."""

import gc
import os
import subprocess
import sys

import quorix_kova
from conftest import Entity, Predicate, claim, same_as

K = quorix_kova.KovaStore
TESTS = os.path.dirname(os.path.abspath(__file__))


def not_same_as(claim_id, a, b):
    return claim(claim_id, subject=Entity(a), object=Entity(b),
                 predicate=Predicate("not_same_as", "identity"))


def groups(path, *ids):
    store = K(path)
    try:
        return [sorted(store.get_alias_group(entity_id)) for entity_id in ids]
    finally:
        store.close()


class Writer:
    """A store in another process, driven line by line: each command is
    answered with "ok" once done."""

    CODE = (
        "import sys\n"
        f"sys.path.insert(0, {TESTS!r})\n"
        "import quorix_kova\n"
        "from conftest import Entity, Predicate, claim\n"
        "store = quorix_kova.KovaStore(sys.argv[1])\n"
        "print('ok', flush=True)\n"
        "for line in sys.stdin:\n"
        "    words = line.split()\n"
        "    if words[0] == 'close':\n"
        "        store.close()\n"
        "    else:\n"
        "        claim_id, predicate, a, b = words\n"
        "        store.insert_claim(claim(claim_id, subject=Entity(a), object=Entity(b),\n"
        "                                 predicate=Predicate(predicate, 'identity')))\n"
        "    print('ok', flush=True)\n"
    )

    def __init__(self, path):
        self.process = subprocess.Popen([sys.executable, "-c", self.CODE, path],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline() == "ok\n"

    def do(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        assert self.process.stdout.readline() == "ok\n"

    def finish(self):
        self.process.communicate()
        assert self.process.returncode == 0

    def kill(self):
        self.process.kill()
        self.process.communicate()


def test_two_stores_in_one_process_keep_each_others_alias_claims(db_path):
    for first in ("a", "b"):
        path = f"{db_path}-{first}"
        a, b = K(path), K(path)
        a.insert_claim(same_as("ab", "a", "b"))
        b.insert_claim(same_as("cd", "c", "d"))
        (a if first == "a" else b).close()
        (b if first == "a" else a).close()
        assert groups(path, "a", "c") == [["a", "b"], ["c", "d"]]


def test_two_processes_keep_each_others_alias_claims(db_path):
    K(db_path).close()
    writer = Writer(db_path)
    store = K(db_path)
    try:
        writer.do("ab same_as a b")
        store.insert_claim(same_as("cd", "c", "d"))
        writer.do("close")
        writer.finish()
    finally:
        store.close()
    assert groups(db_path, "a", "c") == [["a", "b"], ["c", "d"]]


def test_a_writer_killed_before_its_flush_keeps_its_alias_claim(db_path):
    K(db_path).close()
    writer = Writer(db_path)
    store = K(db_path)
    try:
        writer.do("ab same_as a b")
        writer.kill()
        store.insert_claim(same_as("cd", "c", "d"))
        store.checkpoint()
        assert sorted(store.get_alias_group("a")) == ["a", "b"]
    finally:
        store.close()
    assert groups(db_path, "a", "c") == [["a", "b"], ["c", "d"]]


def test_not_same_as_between_two_writers_follows_the_order_written(db_path):
    setup = K(db_path)
    setup.insert_claim(same_as("xz", "x", "z"))
    setup.close()
    writer = Writer(db_path)
    store = K(db_path)
    try:
        writer.do("split not_same_as x q")
        store.insert_claim(same_as("xy", "x", "y"))
        writer.do("close")
        writer.finish()
    finally:
        store.close()
    assert groups(db_path, "x", "z") == [["x", "y"], ["z"]]


def test_clear_aliases_after_a_merge_drops_its_reapplications(tmp_path):
    source_path, path = str(tmp_path / "source"), str(tmp_path / "db")
    source = K(source_path)
    source.insert_claims_batch([same_as("ab", "a", "b"), same_as("ef", "e", "f")])
    source.close()
    target = K(path)
    try:
        target.insert_claim(same_as("ab", "a", "b"))
        target.checkpoint()
        target.insert_claim(not_same_as("split", "a", "-"))
        other = K(path)
        other.insert_claim(same_as("cd", "c", "d"))
        del other  # let go without close
        gc.collect()
        assert target.merge_from(source_path) == 1
        # The merge re-applied same_as(a, b), which the target already held.
        assert sorted(target.get_alias_group("a")) == ["a", "b"]
        assert sorted(target.get_alias_group("c")) == ["c", "d"]
        target.clear_aliases()
        assert sorted(target.get_alias_group("a")) == ["a"]
        assert sorted(target.get_alias_group("c")) == ["c", "d"]
        assert sorted(target.get_alias_group("e")) == ["e", "f"]
    finally:
        target.close()
    assert groups(path, "a", "c", "e") == [["a"], ["c", "d"], ["e", "f"]]
