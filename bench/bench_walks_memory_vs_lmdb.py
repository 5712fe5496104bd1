"""Graph walks and claims_for on the in-memory store against the LMDB store, on WordNet.

Usage: PYTHONPATH=build/quorix-py /usr/bin/python3 bench/bench_walks_memory_vs_lmdb.py
           [--claims N] [--rounds R] [--seed S] [--only WALK] [--memory-only]

The first N WordNet claims (default 300 000; 0: all, which adds the verb
claims that carry "causes" and "entails") are loaded once into
KovaStore.in_memory() and once into an LMDB store in a temporary directory.
Each round then makes the same calls on both stores, walk by walk, the two
stores taking turns at going first (passes: how many times the list of calls
is made in one timing, so that each timing lasts long enough to measure):
  path_exists   200 entity pairs, max_depth 3: half of them random, half
                a random walk of one to three claims apart; 10 passes
  neighbors     400 random entities; 50 passes
  claims_for    2 000 random entities; 10 passes
  bfs_claims    200 random entities, max_depth 2; 3 passes
  transitive_closure  400 random synsets over the taxonomy, part-whole and
                causal predicates, max_depth 5; 20 passes. Two taxonomy or
                part-whole steps compose to "associated_with", so these
                closures report nothing: the figure is the cost of expanding
                every one-hop target (on LMDB, decoding its claims).
Process CPU time and wall time are taken around each walk's passes. The table
shows, per walk, the median over the rounds of the per-round ratio LMDB time
/ in-memory time (above 1: the in-memory store is faster) with the lowest and
highest ratio, for CPU and for wall time, and the load average read before
the first round and after the last. Every round checks that both stores give
the same answers: neighbors and bfs_claims as sets (their order follows hash
sets), transitive_closure without its confidences (the LMDB store gives
edges read from its causal index a fixed confidence). With all claims the
LMDB store reads "causes" edges from that index and then skips its claims'
other edges, so closures could differ there by design; on these samples they
do not. The claim objects are dropped once both stores are loaded, so that
the garbage collector, which runs after each large result, scans the
results and not the benchmark's input.
"""

import argparse
import gc
import os
import random
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
import wordnet_claims  # noqa: E402  (lives in examples/, put on the path above)

import quorix_kova  # noqa: E402

CLOSURE_PREDICATES = ["is_a", "instance_of", "part_of", "member_of", "causes", "entails"]


def walk_calls(plan):
    """walk name -> (call(store, argument) -> answer, arguments, passes)"""
    return {
        "path_exists": (lambda store, pair: store.path_exists(pair[0], pair[1], 3),
                        plan["pairs"], 10),
        "neighbors": (lambda store, entity: store.neighbors(entity), plan["neighbors"], 50),
        "claims_for": (lambda store, entity: store.claims_for(entity), plan["claims_for"], 10),
        "bfs_claims": (lambda store, entity: store.bfs_claims(entity, 2), plan["bfs"], 3),
        "transitive_closure": (
            lambda store, entity: store.transitive_closure(entity, CLOSURE_PREDICATES, 5),
            plan["closure"], 20),
    }


# walk name -> the answer in a form that both stores must give alike
COMPARABLE = {
    "path_exists": lambda answer: answer,
    "neighbors": frozenset,
    "claims_for": lambda claims: [claim["claim_id"] for claim in claims],
    "bfs_claims": lambda rows: sorted((claim["claim_id"], depth) for claim, depth in rows),
    "transitive_closure": lambda rows: [row[:3] for row in rows],
}


def walked_pair(rng, entities, neighbours):
    """An entity and where a random walk of one to three claims from it ends."""
    start = end = rng.choice(entities)
    for _ in range(rng.randint(1, 3)):
        end = rng.choice(neighbours[end])
    return start, end


def make_plan(claims, seed):
    rng = random.Random(seed)
    neighbours = {}
    for claim in claims:
        neighbours.setdefault(claim.subject.id, []).append(claim.object.id)
        neighbours.setdefault(claim.object.id, []).append(claim.subject.id)
    entities = sorted(neighbours)
    synsets = [entity for entity in entities if entity.startswith("wn:synset:")]
    return {
        "pairs": ([tuple(rng.sample(entities, 2)) for _ in range(100)]
                  + [walked_pair(rng, entities, neighbours) for _ in range(100)]),
        "neighbors": rng.sample(entities, 400),
        "claims_for": rng.sample(entities, 2000),
        "bfs": rng.sample(entities, 200),
        "closure": rng.sample(synsets, 400),
    }


def timed(call, arguments, passes, store):
    """(answers of the last pass, CPU seconds, wall seconds) of the passes."""
    cpu, wall = time.process_time(), time.perf_counter()
    for _ in range(passes):
        answers = [call(store, argument) for argument in arguments]
    return answers, time.process_time() - cpu, time.perf_counter() - wall


def load(store, claims):
    started = time.perf_counter()
    stored = store.insert_claims_batch(claims)
    assert stored == len(claims), f"stored {stored} of {len(claims)} claims"
    return time.perf_counter() - started


def summary(answers):
    """A line on what the answers hold, to show the walks do real work."""
    if all(isinstance(answer, bool) for answer in answers):
        return f"{sum(answers)} of {len(answers)} true"
    return f"{sum(len(answer) for answer in answers):,} items"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--claims", type=int, default=300_000, help="first N claims (0: all)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--only", help="time this walk alone (for profiling)")
    parser.add_argument("--memory-only", action="store_true",
                        help="leave the LMDB store out (for profiling)")
    args = parser.parse_args(argv)

    claims = wordnet_claims.load_wordnet()[1]
    if args.claims:
        claims = claims[:args.claims]
    plan = make_plan(claims, args.seed)
    calls = walk_calls(plan)
    if args.only:
        calls = {args.only: calls[args.only]}

    with tempfile.TemporaryDirectory() as directory:
        stores = {"in-memory": quorix_kova.KovaStore.in_memory()}
        if not args.memory_only:
            stores["LMDB"] = quorix_kova.KovaStore(os.path.join(directory, "db"))
        for name, store in stores.items():
            print(f"loaded {len(claims):,} claims into {name} in {load(store, claims):.1f} s")
        claim_count = len(claims)
        # The stores hold their own copies: without the claim objects the
        # collector has far fewer objects to scan after each large result.
        del claims
        gc.collect()
        load_before = os.getloadavg()
        # walk -> store -> list of (cpu, wall) per round
        times = {walk: {name: [] for name in stores} for walk in calls}
        for round_number in range(args.rounds):
            order = list(stores) if round_number % 2 == 0 else list(reversed(stores))
            for walk, (call, arguments, passes) in calls.items():
                answers = {}
                for name in order:
                    answers[name], cpu, wall = timed(call, arguments, passes, stores[name])
                    times[walk][name].append((cpu, wall))
                if "LMDB" in answers:
                    assert ([COMPARABLE[walk](answer) for answer in answers["LMDB"]]
                            == [COMPARABLE[walk](answer) for answer in answers["in-memory"]]), \
                        f"{walk}: answers differ"
                if round_number == 0:
                    print(f"{walk:>18}: {len(arguments)} calls, {summary(answers['in-memory'])}")
        load_after = os.getloadavg()
        if "LMDB" in stores:
            stores["LMDB"].close()

    print(f"\n{claim_count:,} WordNet claims, {args.rounds} interleaved rounds; "
          f"ratio = LMDB time / in-memory time (above 1: in-memory faster), "
          f"median [lowest .. highest] of the per-round ratios")
    print(f"{'walk':>18} {'mem CPU s':>10} {'LMDB CPU s':>11} {'CPU ratio':>22} "
          f"{'wall ratio':>22}")
    for walk, by_store in times.items():
        memory = by_store["in-memory"]
        line = f"{walk:>18} {statistics.median(cpu for cpu, _ in memory):>10.3f}"
        if "LMDB" in by_store:
            lmdb = by_store["LMDB"]
            line += f" {statistics.median(cpu for cpu, _ in lmdb):>11.3f}"
            for index in (0, 1):
                ratios = [disk[index] / max(mem[index], 1e-9) for disk, mem in zip(lmdb, memory)]
                line += (f" {statistics.median(ratios):>7.2f}x"
                         f" [{min(ratios):.2f} .. {max(ratios):.2f}]")
        print(line)
    print("load average (1, 5, 15 min): before " + " ".join(f"{v:.2f}" for v in load_before)
          + ", after " + " ".join(f"{v:.2f}" for v in load_after))
    return 0


if __name__ == "__main__":
    sys.exit(main())
