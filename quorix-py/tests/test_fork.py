"""A process made by fork() starts with no store of its parent's. An object
it inherited refuses every call, except close() and `with`, which let go of
it quietly; a store it opens is its own, with its own locks. Nothing the
child does, nor how it ends, touches the parent's store, whose object keeps
writing and keeps the store locked against other processes. An in-memory
store is copied into the child and goes on working on both sides.

Each case runs as a driver script (drivers.py): its body opens `store`,
forks, and records in `seen` what both sides met."""

import signal

import pytest

from drivers import run_driver

IN_USE = "ProvenanceError: database in use"
INHERITED = ("RuntimeError: this store was opened in another process (this process was "
             "forked from it); open it again in this process")
CLOSED = ("PanicException: LMDB environment already closed — check for double-close or "
          "use-after-close bugs")

# What the cases add to the drivers' helpers.
PRELUDE = """
def close_once_the_child_is_open(parents, pid):
    # The parent's side of a case whose child opens objects of its own and
    # calls wait_for_the_parent_to_close(): closes the parent's object in
    # between, then records the child's report and exit code.
    receive(parent_end)
    parents.close()
    parent_end.send("closed")
    seen["child"] = receive(parent_end)
    seen["child exit"] = exit_code(pid)


def wait_for_the_parent_to_close():
    child_end.send("open")
    receive(child_end)
"""


@pytest.fixture
def run(tmp_path):
    def run_case(body, **names):
        return run_driver(body, PRELUDE, store=str(tmp_path / "store"),
                          other=str(tmp_path / "other"), **names)
    return run_case


def test_a_fork_worker_writes_to_its_own_store_that_stays_locked(run):
    seen = run("""
        def worker(acks, go_on):
            own = K(store)
            for batch in range(3):
                if own.insert_claims_batch(claims(f"w{batch}-", 20)) == 20:
                    acks.send([f"w{batch}-{i}" for i in range(20)])
            acks.send("open")
            go_on.wait(WAIT)
            if own.insert_claims_batch(claims("late", 20)) == 20:
                acks.send([f"late{i}" for i in range(20)])
            own.close()

        context = multiprocessing.get_context("fork")
        go_on = context.Event()
        a = K(store)
        a.insert_claims_batch(claims("parent", 10))
        process = context.Process(target=worker, args=(child_end, go_on))
        process.start()
        child_end.close()
        written = []
        while (ack := receive(parent_end)) != "open":
            written += ack
        a.close()
        seen["compact elsewhere"] = elsewhere(store, "compact")
        go_on.set()
        written += receive(parent_end)
        process.join(WAIT)
        seen["worker exit"] = process.exitcode
        seen["written"] = written
        seen["census"] = census(store, *written)
    """)
    written = seen.pop("written")
    assert len(written) == 80
    assert seen == {"compact elsewhere": IN_USE, "worker exit": 0,
                    "census": {"count": 90, "found": written}}


# How the child lets go of the object it inherited: at a normal exit, by
# close() or the end of a `with` block first, or not at all.
@pytest.mark.parametrize("ending", ["exit", "close", "with", "os._exit", "kill"])
def test_an_inherited_object_refuses_calls_and_leaves_the_parents_store_alone(run, ending):
    seen = run("""
        a = K(store)
        a.insert_claims_batch(claims("parent", 10))
        pid = fork()
        if pid == 0:
            report = {"insert": outcome(lambda: a.insert_claim(claim("child"))),
                      "count": outcome(a.count_claims)}
            if ending == "close":
                report["closed"] = outcome(a.close)
            elif ending == "with":
                with a as entered:
                    report["entered"] = entered is a
            if ending in ("close", "with"):
                report["after close"] = outcome(a.count_claims)
            child_end.send(report)
            if ending == "os._exit":
                os._exit(0)
            if ending == "kill":
                os.kill(os.getpid(), signal.SIGKILL)
            sys.exit(0)
        seen["child"] = receive(parent_end)
        seen["child exit"] = exit_code(pid)
        seen["inserted"] = a.insert_claims_batch(claims("late", 10))
        seen["compact elsewhere"] = elsewhere(store, "compact")
        a.close()
        seen["census"] = census(store, "parent0", "late9", "child")
    """, ending=ending)
    child = {"insert": INHERITED, "count": INHERITED}
    if ending == "close":
        child["closed"] = "None"
    elif ending == "with":
        child["entered"] = True
    if ending in ("close", "with"):
        child["after close"] = CLOSED
    assert seen == {"child": child, "child exit": -signal.SIGKILL if ending == "kill" else 0,
                    "inserted": 10,
                    "compact elsewhere": IN_USE,
                    "census": {"count": 20, "found": ["parent0", "late9"]}}


def test_a_childs_own_objects_keep_the_store_locked_after_the_parent_closes(run):
    seen = run("""
        a = K(store)
        a.insert_claims_batch(claims("parent", 10))
        pid = fork()
        if pid == 0:
            b, c = K(store), K(store)
            report = {"counted": [b.count_claims(), c.count_claims()],
                      "inserted": [b.insert_claims_batch(claims("b", 10)),
                                   c.insert_claims_batch(claims("c", 10))]}
            wait_for_the_parent_to_close()
            del a
            gc.collect()
            report["compact elsewhere"] = elsewhere(store, "compact")
            report["inserted late"] = [b.insert_claims_batch(claims("b-late", 10)),
                                       c.insert_claims_batch(claims("c-late", 10))]
            report["counted late"] = b.count_claims()
            b.close()
            c.close()
            child_end.send(report)
            sys.exit(0)
        close_once_the_child_is_open(a, pid)
        seen["census"] = census(store, "parent9", "b9", "c9", "b-late9", "c-late9")
    """)
    assert seen == {
        "child": {"counted": [10, 10], "inserted": [10, 10], "compact elsewhere": IN_USE,
                  "inserted late": [10, 10], "counted late": 50},
        "child exit": 0,
        "census": {"count": 50, "found": ["parent9", "b9", "c9", "b-late9", "c-late9"]}}


def test_a_child_reads_and_merges_the_parents_open_store_as_its_own(run):
    seen = run("""
        a = K(store)
        a.insert_claims_batch(claims("parent", 10))
        pid = fork()
        if pid == 0:
            target = K(other)
            report = {"merged": outcome(lambda: target.merge_from(store))}
            target.close()
            reader = K.open_read_only(store)
            report["read"] = reader.count_claims()
            wait_for_the_parent_to_close()
            report["compact elsewhere"] = elsewhere(store, "compact")
            reader.close()
            child_end.send(report)
            sys.exit(0)
        close_once_the_child_is_open(a, pid)
        seen["merged"] = census(other, "parent9")
    """)
    assert seen == {"child": {"merged": "10", "read": 10, "compact elsewhere": IN_USE},
                    "child exit": 0, "merged": {"count": 10, "found": ["parent9"]}}


def test_an_in_memory_store_is_copied_into_the_child(run):
    seen = run("""
        m = K.in_memory()
        m.insert_claims_batch(claims("parent", 10))
        pid = fork()
        if pid == 0:
            child_end.send({"inserted": m.insert_claims_batch(claims("child", 5)),
                            "counted": m.count_claims(),
                            "parent's claim": m.get_claim("parent9")["claim_id"]})
            sys.exit(0)
        seen["child"] = receive(parent_end)
        seen["child exit"] = exit_code(pid)
        seen["counted"] = m.count_claims()
        seen["child's claim"] = m.get_claim("child0")
    """)
    assert seen == {"child": {"inserted": 5, "counted": 15, "parent's claim": "parent9"},
                    "child exit": 0, "counted": 10, "child's claim": None}
