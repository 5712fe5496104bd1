"""Disk use and load time of the WordNet demo data, loaded two ways.

Usage: PYTHONPATH=build/quorix-py /usr/bin/python3 bench/bench_wordnet_disk.py [DIR]

Needs Debian's wordnet-base (installed by `make demo`). Loads the entities
and claims of examples/wordnet_claims.py into a fresh store under DIR (a
temporary directory by default), in chunks as `make demo` does:
1. full: insert_claims_batch with every index and counter kept current;
2. bulk: the same with set_bulk_load_mode(True), then rebuild_counters(),
   then compact().
Prints, per step, the seconds taken and the size of data.mdb in bytes and in
bytes per claim. Entity upserts are timed apart from the claim load.
"""

import json
import os
import shutil
import sys
import tempfile
import time

import quorix_kova

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples"))
import wordnet_claims  # noqa: E402

CHUNK = 20_000


def timed(call):
    started = time.perf_counter()
    result = call()
    return result, time.perf_counter() - started


def load_entities(store, entities):
    for start in range(0, len(entities), CHUNK):
        store.upsert_entities_batch(
            {e.id: (e.entity_type, e.display_name, json.dumps(e.external_ids))
             for e in entities[start:start + CHUNK]},
            wordnet_claims.RELEASE_TIMESTAMP)


def load_claims(store, claims):
    return sum(store.insert_claims_batch(claims[start:start + CHUNK])
               for start in range(0, len(claims), CHUNK))


def report(label, seconds, path, claims):
    size = os.path.getsize(os.path.join(path, "data.mdb"))
    print(f"{label:<28} {seconds:8.1f} s {size:>15,} B {size / claims:8.0f} B/claim", flush=True)


def main(argv):
    root = argv[1] if len(argv) > 1 else tempfile.mkdtemp(prefix="wordnet-disk-")
    entities, claims = wordnet_claims.load_wordnet()
    print(f"{len(entities):,} entities, {len(claims):,} claims")
    for bulk in (False, True):
        path = os.path.join(root, "bulk" if bulk else "full")
        shutil.rmtree(path, ignore_errors=True)
        store = quorix_kova.KovaStore(path)
        _, seconds = timed(lambda: load_entities(store, entities))
        report("entities", seconds, path, len(claims))
        store.set_bulk_load_mode(bulk)
        written, seconds = timed(lambda: load_claims(store, claims))
        store.checkpoint()
        report(f"claims, {'bulk-load mode' if bulk else 'full'}", seconds, path, written)
        if bulk:
            store.set_bulk_load_mode(False)
            _, seconds = timed(store.rebuild_counters)
            report("rebuild_counters()", seconds, path, written)
        _, seconds = timed(store.compact)
        report("compact()", seconds, path, written)
        store.close()
        shutil.rmtree(path)


if __name__ == "__main__":
    main(sys.argv)
