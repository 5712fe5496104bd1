"""Cost of storing the alias table: checkpoint and close with a large table,
one build against another.

Usage:
  /usr/bin/python3 bench/bench_alias_flush.py BEFORE_PY_DIR AFTER_PY_DIR [N]

BEFORE_PY_DIR and AFTER_PY_DIR are the directories that hold the
quorix_kova module of each build (e.g. /work/main/build/quorix-py and
build/quorix-py). Each build runs in its own process, on a store of its
own holding N same_as claims over N ids (N = 200 000 by default), built
by that process.

Measured, each on a table made dirty by K = 1 000 more same_as claims:
- single writer: `checkpoint`, then `close` (the flush rule's shortcut:
  the store's own table is stored, no claim is read);
- two writers (two objects of one process on one directory, the second
  having written one claim meanwhile): the first one's `checkpoint` and
  the second one's `close`, which replay the stored claims from the stored
  mark onto the stored table (the old build stores its own table and loses
  the other's claims);
- `clear_aliases`, which replays every alias claim.

The two builds run in 3 interleaved rounds (A B, B A, A B); the ratios are
the medians of the per-round ratios after / before, of wall and of process
CPU time, shown with each build's median wall and CPU time and the load
average over the run.
"""

import gc
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def worker(n, k):
    sys.path.insert(0, HERE)
    import quorix_kova
    from claim_objects import Claim, Entity, Predicate

    def claims(prefix, count, predicate="same_as"):
        return [Claim(f"{prefix}{i}", f"{prefix}{i}", Entity(f"{prefix}e{i}"),
                      Predicate(predicate, "identity"), Entity(f"{prefix}e{i // 2}"))
                for i in range(count)]

    def timed(call):
        gc.collect()
        gc.disable()
        wall, cpu = time.perf_counter(), time.process_time()
        call()
        wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
        gc.enable()
        return wall, cpu

    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        path = tmp + "/db"
        store = quorix_kova.KovaStore(path)
        store.insert_claims_batch(claims("base", n))
        store.close()

        store = quorix_kova.KovaStore(path)
        store.insert_claims_batch(claims("s1_", k))
        out["single checkpoint"] = timed(store.checkpoint)
        store.insert_claims_batch(claims("s2_", k))
        out["single close"] = timed(store.close)

        a = quorix_kova.KovaStore(path)
        b = quorix_kova.KovaStore(path)
        b.insert_claims_batch(claims("b1_", k))
        a.insert_claims_batch(claims("a1_", k))
        out["two writers: checkpoint"] = timed(a.checkpoint)
        out["two writers: other's close"] = timed(b.close)
        a.close()

        store = quorix_kova.KovaStore(path)
        out["clear_aliases"] = timed(store.clear_aliases)
        store.close()
    print(json.dumps(out))


def run(py_dir, n, k):
    env = dict(os.environ, PYTHONPATH=py_dir)
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--worker", str(n), str(k)],
                          env=env, check=True, capture_output=True, text=True)
    return json.loads(done.stdout)


def main():
    if sys.argv[1] == "--worker":
        worker(int(sys.argv[2]), int(sys.argv[3]))
        return
    before_dir, after_dir = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 200_000
    k = 1_000
    runs = {"before": [], "after": []}
    loads = [os.getloadavg()[0]]
    for round_no in range(3):
        order = ("before", "after") if round_no % 2 == 0 else ("after", "before")
        for name in order:
            runs[name].append(run(before_dir if name == "before" else after_dir, n, k))
            loads.append(os.getloadavg()[0])
    print(f"store: {n} same_as claims over {n} ids; each flush after {k} more same_as claims")
    print(f"before: {before_dir}\nafter:  {after_dir}")
    print(f"load average (1 min) over the run: {min(loads):.2f} .. {max(loads):.2f}")
    print(f"{'':28} {'before wall':>11} {'cpu':>7} {'after wall':>11} {'cpu':>7}"
          f" {'ratio wall':>10} {'cpu':>5}")
    for metric in runs["before"][0]:
        ratios = [[a[metric][i] / b[metric][i] for a, b in zip(runs["after"], runs["before"])]
                  for i in (0, 1)]
        med = {name: (statistics.median(r[metric][0] for r in runs[name]),
                      statistics.median(r[metric][1] for r in runs[name])) for name in runs}
        print(f"{metric:28} {med['before'][0] * 1e3:9.1f}ms {med['before'][1] * 1e3:5.0f}ms "
              f"{med['after'][0] * 1e3:9.1f}ms {med['after'][1] * 1e3:5.0f}ms "
              f"{statistics.median(ratios[0]):10.2f} {statistics.median(ratios[1]):5.2f}")


if __name__ == "__main__":
    main()
