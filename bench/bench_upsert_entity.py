"""Per-call cost of upsert_entity on LMDB as the store grows, beside the batch path.

Usage: PYTHONPATH=build/quorix-py /usr/bin/python3 bench/bench_upsert_entity.py
       [--workdir DIR] [--rounds 5] [--sizes 0,10000,100000,265000] [--calls 1000]

For each store size of --sizes, every round makes a fresh LMDB store in a new
directory under --workdir (a temporary directory by default), fills it with
that many synthetic entities through upsert_entities_batch calls of 20,000
entities each (the dicts built before the clock starts), then times:
1. new: --calls upsert_entity calls of ids not in the store, spread over the
   key range of the stored ones (each commits durably);
2. existing: --calls upsert_entity calls of stored ids, without external ids
   (the record is read, nothing is written);
3. existing+ids: the same with an external id, so the record is rewritten.
Steps 2 and 3 run on the store step 1 left (size + --calls entities; on an
empty store they call the ids step 1 made), and are labelled with that count.
The fill itself is reported as the batch path's cost per entity, labelled
"filling 0 to size".

The entities are shaped like the WordNet demo's 265k: ids "ent:word:0000042"
or "ent:synset:0000043", types "word" and "synset", names "name 42", so a few
search tokens are shared by every entity and the others belong to one.

Prints, per step, the wall and process CPU milliseconds per call (their mean
over the step; for upsert_entity also the bytes handed to write calls, and
the median and 90th percentile of the single calls' wall time) and the
1-minute load average at the start and end of the step (the machines these
run on are shared). Ends with the median and the range over the rounds of
each step's per-call wall and CPU time.
"""

import argparse
import os
import random
import shutil
import statistics
import tempfile
import time

import quorix_kova

CHUNK = 20_000
TIMESTAMP = 1_700_000_000


def entity(number):
    """(id, (type, name, external ids JSON)) of synthetic entity `number`."""
    kind = "word" if number % 2 == 0 else "synset"
    return f"ent:{kind}:{number:07d}", (kind, f"name {number}", "{}")


def load():
    return os.getloadavg()[0]


def bytes_written():
    """Bytes this process has handed to write calls so far (None without /proc)."""
    try:
        with open("/proc/self/io") as io:
            return next(int(line.split()[1]) for line in io if line.startswith("wchar:"))
    except (OSError, StopIteration):
        return None


def fill(store, size):
    """Batch upserts of entities 0, 2, 4, ... (even numbers); (wall s, CPU s)."""
    batches = []
    for start in range(0, size, CHUNK):
        batches.append(dict(entity(2 * i) for i in range(start, min(start + CHUNK, size))))
    wall, cpu = time.perf_counter(), time.process_time()
    for batch in batches:
        store.upsert_entities_batch(batch, TIMESTAMP)
    return time.perf_counter() - wall, time.process_time() - cpu


def timed_calls(store, calls):
    """Each call's wall seconds, the whole run's wall and CPU seconds, bytes written."""
    singles = []
    written = bytes_written()
    wall, cpu = time.perf_counter(), time.process_time()
    for entity_id, entity_type, name, external_ids in calls:
        start = time.perf_counter()
        store.upsert_entity(entity_id, entity_type, name, external_ids, TIMESTAMP)
        singles.append(time.perf_counter() - start)
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    if written is not None:
        written = bytes_written() - written
    return singles, wall, cpu, written


def report(label, count, wall, cpu, load_start, singles=None, written=None):
    line = (f"{label:<44} {wall / count * 1e3:8.4f} ms wall {cpu / count * 1e3:8.4f} ms CPU"
            f" per call")
    if written is not None:
        line += f"  {written / count / 1024:5.1f} KiB written"
    if singles:
        singles = sorted(singles)
        p90 = singles[int(0.9 * (len(singles) - 1))]
        line += (f"  (single calls: median {statistics.median(singles) * 1e3:.4f},"
                 f" p90 {p90 * 1e3:.4f} ms)")
    print(f"{line}  load {load_start:4.1f} to {load():4.1f}", flush=True)


def one_size(root, size, count, rng, times):
    path = os.path.join(root, f"store-{size}")
    shutil.rmtree(path, ignore_errors=True)
    store = quorix_kova.KovaStore(path)

    def step(label, count, wall, cpu, load_start, singles=None, written=None):
        report(label, count, wall, cpu, load_start, singles, written)
        times.setdefault(label, []).append((wall / count, cpu / count))

    if size:
        load_start = load()
        wall, cpu = fill(store, size)
        step(f"batch, per entity, filling 0 to {size:,}", size, wall, cpu, load_start)

    # Odd numbers fall between the stored (even) ones, all over the key range.
    fresh = rng.sample(range(1, 2 * max(size, count), 2), count)
    calls = [(entity_id, kind, name, None)
             for entity_id, (kind, name, _) in map(entity, fresh)]
    load_start = load()
    singles, wall, cpu, written = timed_calls(store, calls)
    step(f"upsert_entity new, {size:,} stored", count, wall, cpu, load_start, singles, written)

    stored = rng.sample(range(0, 2 * size, 2), min(count, size)) if size else fresh
    for label, external_ids in (("upsert_entity existing", None),
                                ("upsert_entity existing+ids", {"bench": "1"})):
        calls = [(entity_id, kind, name, external_ids)
                 for entity_id, (kind, name, _) in map(entity, stored)]
        load_start = load()
        singles, wall, cpu, written = timed_calls(store, calls)
        step(f"{label}, {store.count_entities():,} stored", len(calls), wall, cpu, load_start,
             singles, written)

    expected = size + count
    if store.count_entities() != expected:
        raise SystemExit(f"store holds {store.count_entities()} entities, expected {expected}")
    store.close()
    shutil.rmtree(path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workdir",
                        help="where the stores are made (default: a temporary directory)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sizes", default="0,10000,100000,265000",
                        help="comma-separated entity counts to fill the store with first")
    parser.add_argument("--calls", type=int, default=1000, help="upsert_entity calls per step")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    sizes = [int(size) for size in args.sizes.split(",")]

    root = tempfile.mkdtemp(prefix="upsert-entity-", dir=args.workdir)
    rng = random.Random(args.seed)
    times = {}
    try:
        for number in range(1, args.rounds + 1):
            print(f"round {number}", flush=True)
            for size in sizes:
                one_size(root, size, args.calls, rng, times)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if args.rounds > 1:
        print("median [range] over the rounds, per call:")
        for label, rounds in times.items():
            walls = [w * 1e3 for w, _ in rounds]
            cpus = [c * 1e3 for _, c in rounds]
            print(f"{label:<44} {statistics.median(walls):8.4f} ms wall"
                  f" [{min(walls):.4f} to {max(walls):.4f}]"
                  f"  {statistics.median(cpus):8.4f} ms CPU [{min(cpus):.4f} to {max(cpus):.4f}]")


if __name__ == "__main__":
    main()
