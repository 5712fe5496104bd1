"""Disk use and load time of the WordNet demo data, loaded two ways.

Usage: PYTHONPATH=build/quorix-py /usr/bin/python3 bench/bench_wordnet_disk.py
       [DIR] [--rounds 1] [--claims N]

Needs Debian's wordnet-base (installed by `make demo`). Loads the entities
and claims of examples/wordnet_claims.py into a fresh store under DIR (a
temporary directory by default), in chunks as `make demo` does:
1. full: insert_claims_batch with every index and counter kept current;
2. bulk: the same with set_bulk_load_mode(True), then rebuild_counters(),
   then compact().
Prints, per step, the wall and process CPU seconds taken, the 1-minute load
average when it ended (the machines these run on are shared) and the size of
data.mdb in bytes and in bytes per claim. Entity upserts are timed apart from
the claim load. With --rounds above 1 it ends with the median and the range
of each step's wall and CPU seconds. --claims takes the first N claims.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

import quorix_kova

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples"))
import wordnet_claims  # noqa: E402

CHUNK = 20_000


def timed(call):
    """(result, wall seconds, CPU seconds) of one call."""
    wall, cpu = time.perf_counter(), time.process_time()
    result = call()
    return result, time.perf_counter() - wall, time.process_time() - cpu


def load_entities(store, entities):
    for start in range(0, len(entities), CHUNK):
        store.upsert_entities_batch(
            {e.id: (e.entity_type, e.display_name, json.dumps(e.external_ids))
             for e in entities[start:start + CHUNK]},
            wordnet_claims.RELEASE_TIMESTAMP)


def load_claims(store, claims):
    return sum(store.insert_claims_batch(claims[start:start + CHUNK])
               for start in range(0, len(claims), CHUNK))


def report(label, wall, cpu, path, claims):
    size = os.path.getsize(os.path.join(path, "data.mdb"))
    print(f"{label:<28} {wall:8.1f} s wall {cpu:8.1f} s CPU  load {os.getloadavg()[0]:5.1f}"
          f" {size:>15,} B {size / claims:8.0f} B/claim", flush=True)


def one_round(root, entities, claims, times):
    for bulk in (False, True):
        path = os.path.join(root, "bulk" if bulk else "full")
        shutil.rmtree(path, ignore_errors=True)
        store = quorix_kova.KovaStore(path)

        def step(label, call, claim_count):
            result, wall, cpu = timed(call)
            report(label, wall, cpu, path, claim_count)
            times.setdefault(label, []).append((wall, cpu))
            return result

        step(f"entities ({'bulk' if bulk else 'full'} store)",
             lambda: load_entities(store, entities), len(claims))
        store.set_bulk_load_mode(bulk)
        written = step(f"claims, {'bulk-load mode' if bulk else 'full'}",
                       lambda: load_claims(store, claims), len(claims))
        store.checkpoint()
        if bulk:
            store.set_bulk_load_mode(False)
            step("rebuild_counters()", store.rebuild_counters, written)
        step(f"compact() ({'bulk' if bulk else 'full'} store)", store.compact, written)
        store.close()
        shutil.rmtree(path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir", nargs="?", help="where the stores are made (default: a temporary directory)")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--claims", type=int, help="load only the first N claims")
    args = parser.parse_args(argv)

    root = args.dir or tempfile.mkdtemp(prefix="wordnet-disk-")
    entities, claims = wordnet_claims.load_wordnet()
    claims = claims[:args.claims] if args.claims else claims
    print(f"{len(entities):,} entities, {len(claims):,} claims")
    times = {}
    for number in range(1, args.rounds + 1):
        print(f"round {number}", flush=True)
        one_round(root, entities, claims, times)
    if args.rounds > 1:
        print("median [range] over the rounds:")
        for label, rounds in times.items():
            walls, cpus = [w for w, _ in rounds], [c for _, c in rounds]
            print(f"{label:<28} {statistics.median(walls):6.1f} s wall [{min(walls):.1f} to {max(walls):.1f}]"
                  f"  {statistics.median(cpus):6.1f} s CPU [{min(cpus):.1f} to {max(cpus):.1f}]")


if __name__ == "__main__":
    main()
