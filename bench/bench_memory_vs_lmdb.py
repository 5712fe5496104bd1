"""The in-memory store against the LMDB store, from Python, same workload.

Usage: PYTHONPATH=build/quorix-py /usr/bin/python3 bench/bench_memory_vs_lmdb.py [N] [REPEATS]

N claim objects (default 1 000 000) are built once: N / 100 subjects with 100
claims each, every claim pointing at one of 1 000 objects. Each repeat then
runs, in-memory store first, then LMDB store (a fresh directory):
1. insert_claims_batch of all N claims, conversion of the objects included;
2. claims_for of 1 000 subjects picked once with a fixed seed (100 claim
   dicts each), dict building included.
Wall and process CPU time are taken around each step; the table shows the
best of the repeats and the ratio LMDB / in-memory (how many times faster the
in-memory store is). The resident set grown by the first in-memory insert is
reported per million claims; the claim objects exist before it is measured.
"""

import ctypes
import os
import random
import sys
import tempfile
import time

import quorix_kova
from claim_objects import Claim, Entity, Predicate, Provenance

CLAIMS_PER_SUBJECT = 100
OBJECTS = 1_000
QUERIED_SUBJECTS = 1_000
SEED = 7


def make_claims(n):
    predicates = [Predicate(p) for p in ("activates", "inhibits", "binds", "regulates")]
    sources = [Provenance(source_id=f"doi:{i}", chain=["pubmed"]) for i in range(50)]
    objects = [Entity(f"target{i}", "protein", f"Target {i}") for i in range(OBJECTS)]
    claims = []
    subject = None
    for i in range(n):
        if i % CLAIMS_PER_SUBJECT == 0:
            subject = Entity(f"gene{i // CLAIMS_PER_SUBJECT}", display_name=f"Gene {i}")
        claims.append(Claim(f"c{i}", f"k{i}", subject, predicates[i % 4],
                            objects[(i * 7919) % OBJECTS], confidence=(i % 100) / 100,
                            provenance=sources[i % 50], timestamp=i))
    return claims


def rss_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def give_back_freed_memory():
    ctypes.CDLL("libc.so.6").malloc_trim(0)


def timed(call):
    wall, cpu = time.perf_counter(), time.process_time()
    result = call()
    return result, time.perf_counter() - wall, time.process_time() - cpu


def run_once(store, claims, queried):
    """(inserted, insert wall, insert cpu, dicts returned, query wall, query cpu, rss growth)"""
    before = rss_bytes()
    inserted, insert_wall, insert_cpu = timed(lambda: store.insert_claims_batch(claims))
    grown = rss_bytes() - before
    found, query_wall, query_cpu = timed(
        lambda: sum(len(store.claims_for(subject)) for subject in queried))
    return inserted, insert_wall, insert_cpu, found, query_wall, query_cpu, grown


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    claims = make_claims(n)
    subjects = max(1, n // CLAIMS_PER_SUBJECT)
    queried = [f"gene{i}" for i in random.Random(SEED).sample(range(subjects),
                                                           min(QUERIED_SUBJECTS, subjects))]
    results = {"in-memory": [], "LMDB": []}
    for repeat in range(repeats):
        store = quorix_kova.KovaStore.in_memory()
        results["in-memory"].append(run_once(store, claims, queried))
        del store
        give_back_freed_memory()
        with tempfile.TemporaryDirectory() as directory:
            store = quorix_kova.KovaStore(os.path.join(directory, "db"))
            results["LMDB"].append(run_once(store, claims, queried))
            store.close()
            del store
        give_back_freed_memory()
        print(f"repeat {repeat + 1}/{repeats} done", file=sys.stderr)

    for name, runs in results.items():
        assert all(run[0] == n for run in runs), f"{name} stored {runs[0][0]} of {n} claims"
        assert len({run[3] for run in runs}) == 1
    found = results["LMDB"][0][3]
    best = {name: [min(run[i] for run in runs) for i in (1, 2, 4, 5)]
            for name, runs in results.items()}
    print(f"{n:,} claims; claims_for of {len(queried)} subjects = {found:,} claim dicts; "
          f"best of {repeats}")
    print(f"{'':>10} {'batch wall s':>13} {'batch cpu s':>12} {'query wall s':>13} "
          f"{'query cpu s':>12}")
    for name, figures in best.items():
        print(f"{name:>10} " + " ".join(f"{value:>12.3f}" for value in figures))
    ratios = [lmdb / memory for lmdb, memory in zip(best["LMDB"], best["in-memory"])]
    print(f"{'ratio':>10} " + " ".join(f"{value:>11.2f}x" for value in ratios))
    grown = results["in-memory"][0][6]
    print(f"in-memory RSS grown by the first insert: {grown / 2**20:,.0f} MiB = "
          f"{grown / 2**20 / (n / 1e6):,.0f} MiB per million claims")


if __name__ == "__main__":
    main()
