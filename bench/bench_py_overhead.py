"""Cost of the Python binding, measured from Python.

Usage: PYTHONPATH=build/quorix-py /usr/bin/python3 bench/bench_py_overhead.py [N]

1. Per-call overhead of two cheap methods (is_read_only, count_claims)
   against a plain Python method call timed in the same run.
2. insert_claims_batch of N claim objects, conversion included, in claims/s;
   the conversion alone is timed on a read-only store, which converts the
   whole list and then writes nothing.
3. claims_for of an entity holding all N claims, dict results included;
   the dict building is the difference to the same read with a confidence
   filter that no claim passes.
"""

import sys
import tempfile
import time
import timeit

import quorix_kova
from claim_objects import Claim, Entity, Predicate, Provenance


class PlainPython:
    def is_read_only(self):
        return False


def per_call_ns(call, number=1_000_000):
    return min(timeit.repeat(call, number=number, repeat=5)) / number * 1e9


def overhead(store):
    plain = PlainPython()
    baseline = per_call_ns(plain.is_read_only)
    print(f"pure-Python method call: {baseline:6.1f} ns")
    for name in ("is_read_only", "count_claims"):
        cost = per_call_ns(getattr(store, name))
        print(f"{name:>23}: {cost:6.1f} ns  ({cost / baseline:.2f}x)")


def make_claims(n):
    hub = Entity("hub", display_name="Hub")
    predicate = Predicate()
    return [Claim(f"c{i}", f"k{i}", hub, predicate, Entity(f"t{i}"), timestamp=i,
                  provenance=Provenance(source_id=f"s{i % 50}", chain=["a", "b"]))
            for i in range(n)]


def timed(call):
    start = time.perf_counter()
    result = call()
    return result, time.perf_counter() - start


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    with tempfile.TemporaryDirectory() as directory:
        path = f"{directory}/db"
        store = quorix_kova.KovaStore(path)
        overhead(store)

        claims = make_claims(n)
        inserted, write_s = timed(lambda: store.insert_claims_batch(claims))
        store.close()
        # A read-only store shares no environment with a writable one.
        reader = quorix_kova.KovaStore.open_read_only(path)
        _, convert_s = timed(lambda: reader.insert_claims_batch(claims))
        reader.close()
        print(f"insert_claims_batch: {inserted} claims in {write_s:.3f} s = "
              f"{inserted / write_s:,.0f} claims/s; conversion {convert_s:.3f} s "
              f"({convert_s / write_s:.0%} of the call)")

        store = quorix_kova.KovaStore(path)
        if hasattr(store, "claims_for"):
            found, query_s = timed(lambda: store.claims_for("hub"))
            # The same read with every claim filtered out: no dict is built.
            _, read_s = timed(lambda: store.claims_for("hub", min_confidence=2.0))
            print(f"claims_for: {len(found)} claim dicts in {query_s:.3f} s = "
                  f"{len(found) / query_s:,.0f} claims/s; building dicts "
                  f"{query_s - read_s:.3f} s ({(query_s - read_s) / query_s:.0%} of the call)")
        else:
            print("claims_for: not available in this build, skipped")
        store.close()


if __name__ == "__main__":
    main()
