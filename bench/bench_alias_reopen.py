"""Cost of opening a store whose alias table lags behind its claims.

Usage: PYTHONPATH=build/quorix-py /usr/bin/python3 bench/bench_alias_reopen.py [N]

A store holds N same_as claims (and N other claims). Each round adds K more
same_as claims and then either closes the store (the table is stored with
its mark) or lets it go without close, as a crash would; the reopen that
follows replays the K alias claims written since the last flush. The
baseline is the reopen after a close, timed in the same rounds. Process CPU
time is shown beside wall time; each figure is the median of 3 interleaved
rounds.
"""

import gc
import statistics
import sys
import tempfile
import time

import quorix_kova
from claim_objects import Claim, Entity, Predicate


def claims(prefix, count, predicate):
    return [Claim(f"{prefix}{i}", f"{prefix}{i}", Entity(f"{prefix}e{i}"),
                  Predicate(predicate, "identity"),
                  Entity(f"{prefix}e{i // 2}")) for i in range(count)]


def timed_open(path):
    wall, cpu = time.perf_counter(), time.process_time()
    store = quorix_kova.KovaStore(path)
    return store, time.perf_counter() - wall, time.process_time() - cpu


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    with tempfile.TemporaryDirectory() as tmp:
        path = tmp + "/db"
        store = quorix_kova.KovaStore(path)
        store.insert_claims_batch(claims("base", n, "same_as"))
        store.insert_claims_batch(claims("other", n, "activates"))
        store.close()
        results = {}
        round_no = 0
        for _ in range(3):
            for k in (0, n // 1000, n // 10):
                for closed in (True, False):
                    round_no += 1
                    store = quorix_kova.KovaStore(path)
                    if k:
                        store.insert_claims_batch(claims(f"r{round_no}_", k, "same_as"))
                    if closed:
                        store.close()
                    del store
                    gc.collect()
                    store, wall, cpu = timed_open(path)
                    store.close()
                    results.setdefault((k, closed), []).append((wall, cpu))
        base_wall = statistics.median(w for w, _ in results[(0, True)])
        print(f"store: {n} same_as + {n} other claims")
        print(f"{'alias claims since flush':>26} {'reopen':>14} {'wall ms':>9} {'cpu ms':>9} {'wall/base':>9}")
        for (k, closed), runs in results.items():
            wall = statistics.median(w for w, _ in runs)
            cpu = statistics.median(c for _, c in runs)
            how = "after close" if closed else "without close"
            print(f"{k:>26} {how:>14} {wall * 1e3:9.1f} {cpu * 1e3:9.1f} {wall / base_wall:9.2f}")


if __name__ == "__main__":
    main()
