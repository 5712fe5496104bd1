"""Time the three claim queries of bench_vs_sqlite.py on stores that are kept.

Contract: `python3 bench/bench_reads_vs_sqlite.py --workdir DIR` loads the
WordNet claims into SQLite and into KovaStore under DIR the first time (the
same way bench_vs_sqlite.py does, bulk-load mode off) and reuses both stores
on later runs, with the query plan, so that read-path changes can be timed
without converting WordNet again.
It runs claims_for, claims_by_predicate_id and claims_in_range on both
stores, --repeats times, interleaved, and prints for each query the best
wall time and the best process CPU time of each side, with the ratio of
their rates (KovaStore / SQLite, higher is better).
"""

import argparse
import json
import os
import sys
import time

import bench_vs_sqlite as common
import wordnet_claims


def ensure_stores(workdir, claims):
    """(SQLite database path, KovaStore directory), loading what is missing."""
    import quorix_kova
    sqlite_dir = os.path.join(workdir, "sqlite-wal")
    if not os.path.exists(sqlite_dir):
        common.sqlite_ingest(claims, sqlite_dir, "wal")
    kova_dir = os.path.join(workdir, "kova")
    if not os.path.exists(kova_dir):
        common.kova_ingest(quorix_kova, claims, kova_dir, False)
    return os.path.join(sqlite_dir, "claims.db"), kova_dir


def load_plan(workdir, lookups, seed):
    """The query plan of bench_vs_sqlite.py, made (and the stores loaded) on the first run."""
    path = os.path.join(workdir, f"plan-{lookups}-{seed}.json")
    if not os.path.exists(path):
        entities, claims = wordnet_claims.load_wordnet()
        plan = common.query_plan(entities, claims, lookups, seed)
        ensure_stores(workdir, claims)
        with open(path, "w") as out:
            json.dump(plan, out)
    with open(path) as plan_file:
        return json.load(plan_file)


def time_calls(call, arguments):
    """(wall seconds, CPU seconds, claims returned) for one pass over `arguments`."""
    returned = 0
    wall, cpu = time.perf_counter(), time.process_time()
    for argument in arguments:
        returned += len(call(*argument))
    return time.perf_counter() - wall, time.process_time() - cpu, returned


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workdir", required=True, help="directory that keeps the stores")
    parser.add_argument("--lookups", type=int, default=20_000, help="claims_for calls to time")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--only", choices=("claims_for", "claims_by_predicate_id",
                                           "claims_in_range"),
                        help="time this query alone (for profiling)")
    parser.add_argument("--kova-only", action="store_true", help="leave SQLite out (for profiling)")
    args = parser.parse_args(argv)

    import quorix_kova
    os.makedirs(args.workdir, exist_ok=True)
    plan = load_plan(args.workdir, args.lookups, args.seed)
    sqlite_path = os.path.join(args.workdir, "sqlite-wal", "claims.db")
    kova_dir = os.path.join(args.workdir, "kova")

    queries = dict(plan)  # query name: argument lists
    if args.only:
        queries = {args.only: queries[args.only]}
    sides = {"kova": quorix_kova.KovaStore(kova_dir)}
    if not args.kova_only:
        sides["sqlite"] = common.SqliteClaims(sqlite_path)
    best = {}
    for _ in range(args.repeats):
        for name, arguments in queries.items():
            for side, store in sides.items():
                wall, cpu, returned = time_calls(getattr(store, name), arguments)
                old = best.get((name, side))
                best[(name, side)] = (min(wall, old[0]) if old else wall,
                                      min(cpu, old[1]) if old else cpu, returned)
                print(f"  {name} {side}: wall {wall:.3f} s, cpu {cpu:.3f} s", file=sys.stderr)
    for side, store in sides.items():
        store.close()
    if args.kova_only:
        return 0
    print(f"{'query':24} {'kova wall':>10} {'kova cpu':>10} {'sqlite wall':>12} "
          f"{'sqlite cpu':>11} {'ratio wall':>11} {'ratio cpu':>10}")
    for name in queries:
        kova, sqlite = best[(name, "kova")], best[(name, "sqlite")]
        print(f"{name:24} {kova[0]:10.3f} {kova[1]:10.3f} {sqlite[0]:12.3f} {sqlite[1]:11.3f} "
              f"{sqlite[0] / kova[0]:11.2f} {sqlite[1] / kova[1]:10.2f}")
        if kova[2] != sqlite[2]:
            print(f"warning: {name} returned {kova[2]} claims from KovaStore, {sqlite[2]} from SQLite")
    return 0


if __name__ == "__main__":
    sys.exit(main())
