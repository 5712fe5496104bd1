"""Benchmark KovaStore against Python's sqlite3 on the WordNet claims.

Contract: `python3 bench/bench_vs_sqlite.py` converts WordNet with
examples/wordnet_claims.py once, loads the same claim objects into SQLite (its
default journal and WAL, the faster kept) and into KovaStore (bulk-load mode on
and off), runs the same queries on both and prints one table with the ratio
KovaStore / SQLite. Both sides include the conversion of the Python claim
objects, both write one transaction per 100 000 claims, and both answer with
claim dicts of the same shape. When quorix_kova cannot be imported its column
stays empty and the SQLite side still runs.

With --cpu each side also reports process CPU time (time.process_time) beside
wall time, since the machines these run on are shared: the whole comparison
runs three times, the two sides interleaved, and every figure is the median of
the three. The store's size is data.mdb after the load and after compact()
(which swaps in a compacted file), against SQLite's files. --claims takes only
the first N claims, for quick iterations.
"""

import argparse
import json
import os
import random
import sqlite3
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
import wordnet_claims  # noqa: E402  (lives in examples/, put on the path above)

BATCH_SIZE = 100_000
RANGE_WIDTH = 10_000  # timestamps are one second apart, so this many claims per window
PREDICATES_QUERIED = ("causes", "entails", "participle_of", "has_value",
                      "antonym_of", "part_of", "instance_of")

CLAIM_COLUMNS = (
    "claim_id", "content_id",
    "subject_id", "subject_type", "subject_name", "subject_external_ids",
    "predicate_id", "predicate_type",
    "object_id", "object_type", "object_name", "object_external_ids",
    "confidence", "source_type", "source_id", "provenance",
    "payload_schema", "payload_data", "timestamp", "status", "namespace", "expires_at",
)

SCHEMA = """
CREATE TABLE claims (
    seq INTEGER PRIMARY KEY,
    claim_id TEXT NOT NULL UNIQUE,
    content_id TEXT NOT NULL,
    subject_id TEXT NOT NULL, subject_type TEXT NOT NULL,
    subject_name TEXT NOT NULL, subject_external_ids TEXT NOT NULL,
    predicate_id TEXT NOT NULL, predicate_type TEXT NOT NULL,
    object_id TEXT NOT NULL, object_type TEXT NOT NULL,
    object_name TEXT NOT NULL, object_external_ids TEXT NOT NULL,
    confidence REAL NOT NULL,
    source_type TEXT NOT NULL, source_id TEXT NOT NULL,
    provenance TEXT NOT NULL,
    payload_schema TEXT, payload_data TEXT,
    timestamp INTEGER NOT NULL, status TEXT NOT NULL,
    namespace TEXT NOT NULL, expires_at INTEGER NOT NULL
);
CREATE INDEX claims_content ON claims(content_id);
CREATE INDEX claims_subject ON claims(subject_id);
CREATE INDEX claims_object ON claims(object_id);
CREATE INDEX claims_predicate ON claims(predicate_id);
CREATE INDEX claims_source ON claims(source_id);
CREATE INDEX claims_timestamp ON claims(timestamp);
"""

SELECT = f"SELECT {', '.join(CLAIM_COLUMNS)} FROM claims"
INSERT = (f"INSERT OR IGNORE INTO claims ({', '.join(CLAIM_COLUMNS)}) "
          f"VALUES ({', '.join('?' * len(CLAIM_COLUMNS))})")


def compact_json(value):
    """The form the store gives payload data back in: no blanks, sorted keys."""
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def claim_row(claim):
    subject, predicate, obj = claim.subject, claim.predicate, claim.object
    provenance, payload = claim.provenance, claim.payload
    provenance_json = json.dumps({
        "source_type": provenance.source_type, "source_id": provenance.source_id,
        "method": provenance.method, "chain": list(provenance.chain),
        "model_version": provenance.model_version, "organization": provenance.organization,
        "project": provenance.project, "agent_id": provenance.agent_id,
        "source_version": provenance.source_version, "labels": dict(provenance.labels),
    })
    return (
        claim.claim_id, claim.content_id,
        subject.id, subject.entity_type, subject.display_name, json.dumps(subject.external_ids),
        predicate.id, predicate.predicate_type,
        obj.id, obj.entity_type, obj.display_name, json.dumps(obj.external_ids),
        float(claim.confidence), provenance.source_type, provenance.source_id, provenance_json,
        None if payload is None else payload.schema_ref,
        None if payload is None else compact_json(payload.data),
        claim.timestamp, claim.status.value, claim.namespace, claim.expires_at,
    )


def claim_dict(row):
    (claim_id, content_id, subject_id, subject_type, subject_name, subject_external_ids,
     predicate_id, predicate_type, object_id, object_type, object_name, object_external_ids,
     confidence, _source_type, _source_id, provenance, payload_schema, payload_data,
     timestamp, status, namespace, expires_at) = row
    return {
        "claim_id": claim_id,
        "content_id": content_id,
        "subject": {"id": subject_id, "entity_type": subject_type,
                    "display_name": subject_name,
                    "external_ids": json.loads(subject_external_ids)},
        "predicate": {"id": predicate_id, "predicate_type": predicate_type},
        "object": {"id": object_id, "entity_type": object_type,
                   "display_name": object_name,
                   "external_ids": json.loads(object_external_ids)},
        "confidence": confidence,
        "provenance": json.loads(provenance),
        "payload": (None if payload_schema is None
                    else {"schema_ref": payload_schema, "data_json": payload_data}),
        "timestamp": timestamp,
        "status": status,
        "namespace": namespace,
        "expires_at": expires_at,
    }


class SqliteClaims:
    """The three queries under the store's method names, answering claim dicts."""

    def __init__(self, path):
        self.connection = sqlite3.connect(path)

    def claims_for(self, entity_id):
        rows = self.connection.execute(
            f"{SELECT} WHERE subject_id = ? "
            f"UNION ALL {SELECT} WHERE object_id = ? AND subject_id <> ?",
            (entity_id, entity_id, entity_id))
        return [claim_dict(row) for row in rows]

    def claims_by_predicate_id(self, predicate_id):
        rows = self.connection.execute(f"{SELECT} WHERE predicate_id = ?", (predicate_id,))
        return [claim_dict(row) for row in rows]

    def claims_in_range(self, min_ts, max_ts):
        rows = self.connection.execute(f"{SELECT} WHERE timestamp BETWEEN ? AND ?",
                                       (min_ts, max_ts))
        return [claim_dict(row) for row in rows]

    def close(self):
        self.connection.close()


def disk_bytes(*paths):
    """Blocks actually allocated, so sparse or preallocated files count fairly.
    A directory counts with the files directly in it."""
    total = 0
    for path in paths:
        names = [os.path.join(path, name) for name in os.listdir(path)] \
            if os.path.isdir(path) else [path]
        total += sum(os.stat(name).st_blocks * 512 for name in names if os.path.isfile(name))
    return total


def batches(claims):
    for start in range(0, len(claims), BATCH_SIZE):
        yield claims[start:start + BATCH_SIZE]


class Stopwatch:
    """Wall and process CPU seconds of the block it guards."""

    def __enter__(self):
        self.wall, self.cpu = time.perf_counter(), time.process_time()
        return self

    def __exit__(self, *_):
        self.wall = time.perf_counter() - self.wall
        self.cpu = time.process_time() - self.cpu


def rates(prefix, count, watch):
    """count per second of wall and of CPU time, under prefix and prefix + "_cpu"."""
    return {prefix: count / watch.wall, f"{prefix}_cpu": count / watch.cpu}


def sqlite_ingest(claims, directory, journal_mode):
    """Stopwatch from opening the database to closing it with every claim written."""
    os.makedirs(directory)
    with Stopwatch() as watch:
        connection = sqlite3.connect(os.path.join(directory, "claims.db"), isolation_level=None)
        connection.execute(f"PRAGMA journal_mode={journal_mode}")
        connection.executescript(SCHEMA)
        for batch in batches(claims):
            connection.execute("BEGIN")
            connection.executemany(INSERT, map(claim_row, batch))
            connection.execute("COMMIT")
        connection.close()
    return watch


def timed(call, arguments):
    """(Stopwatch, claims returned) for calling `call` on each argument tuple."""
    returned = 0
    with Stopwatch() as watch:
        for argument in arguments:
            returned += len(call(*argument))
    return watch, returned


def measure_queries(store, plan):
    lookups = [(entity_id,) for entity_id in plan["entity_ids"]]
    lookup_watch, lookup_claims = timed(store.claims_for, lookups)
    predicate_watch, predicate_claims = timed(store.claims_by_predicate_id, plan["predicates"])
    range_watch, range_claims = timed(store.claims_in_range, plan["ranges"])
    return {
        **rates("claims_for_calls_per_s", len(lookups), lookup_watch),
        "claims_for_us_per_call": lookup_watch.wall / len(lookups) * 1e6,
        "claims_for_us_per_call_cpu": lookup_watch.cpu / len(lookups) * 1e6,
        "claims_for_returned": lookup_claims,
        **rates("by_predicate_claims_per_s", predicate_claims, predicate_watch),
        "by_predicate_returned": predicate_claims,
        **rates("range_claims_per_s", range_claims, range_watch),
        "range_returned": range_claims,
    }


def run_sqlite(claims, workdir, plan):
    """SQLite figures, each journal mode's ingest under ingest_<mode>."""
    results = {}
    for journal_mode in ("delete", "wal"):
        directory = os.path.join(workdir, f"sqlite-{journal_mode}")
        watch = sqlite_ingest(claims, directory, journal_mode)
        results.update(rates(f"ingest_{journal_mode}", len(claims), watch))
        print(f"  sqlite ingest, journal {journal_mode}: "
              f"{results[f'ingest_{journal_mode}']:,.0f} claims/s "
              f"({results[f'ingest_{journal_mode}_cpu']:,.0f} per CPU s)")
    # The queries read the database of the faster load.
    best = max(("delete", "wal"), key=lambda mode: results[f"ingest_{mode}"])
    directory = os.path.join(workdir, f"sqlite-{best}")
    store = SqliteClaims(os.path.join(directory, "claims.db"))
    results.update(measure_queries(store, plan))
    store.close()
    results.update(size_bytes=disk_bytes(directory))
    return results


def kova_ingest(kova_module, claims, directory, bulk_load):
    """Stopwatch from opening the store to closing it with every claim written."""
    with Stopwatch() as watch:
        store = kova_module.KovaStore(directory)
        store.set_bulk_load_mode(bulk_load)
        inserted = sum(store.insert_claims_batch(batch) for batch in batches(claims))
        store.close()
    if inserted != len(claims):
        print(f"  warning: KovaStore inserted {inserted} of {len(claims)} claims")
    return watch


def run_kovastore(kova_module, claims, workdir, plan):
    bulk_watch = kova_ingest(kova_module, claims, os.path.join(workdir, "kova-bulk"), True)
    print(f"  kova ingest, bulk-load on: {len(claims) / bulk_watch.wall:,.0f} claims/s "
          f"({len(claims) / bulk_watch.cpu:,.0f} per CPU s)")
    directory = os.path.join(workdir, "kova")
    watch = kova_ingest(kova_module, claims, directory, False)
    print(f"  kova ingest, bulk-load off: {len(claims) / watch.wall:,.0f} claims/s "
          f"({len(claims) / watch.cpu:,.0f} per CPU s)")
    store = kova_module.KovaStore(directory)
    results = measure_queries(store, plan)
    loaded_bytes = disk_bytes(os.path.join(directory, "data.mdb"))
    store.compact()
    store.close()
    results.update(rates("ingest_bulk_claims_per_s", len(claims), bulk_watch))
    results.update(rates("ingest_claims_per_s", len(claims), watch))
    results.update(size_bytes=loaded_bytes,
                   compacted_bytes=disk_bytes(os.path.join(directory, "data.mdb")))
    return results


def import_kova():
    """The quorix_kova module, or None when it is not importable yet."""
    try:
        import quorix_kova
    except ImportError as error:
        print(f"  KovaStore skipped: cannot import quorix_kova ({error})")
        return None
    return quorix_kova


def medians(runs):
    """One dict: the median of each key over the runs."""
    return {key: statistics.median(run[key] for run in runs) for key in runs[0]}


def query_plan(entities, claims, lookups, seed):
    rng = random.Random(seed)
    first, last = claims[0].timestamp, claims[-1].timestamp
    return {
        "entity_ids": [entity.id for entity in rng.sample(entities, lookups)],
        "predicates": [(predicate_id,) for predicate_id in PREDICATES_QUERIED],
        "ranges": [(start, start + RANGE_WIDTH - 1)
                   for start in (rng.randint(first, last - RANGE_WIDTH) for _ in range(20))],
    }


# (label, result key, number format, has a CPU figure); every ratio is
# KovaStore divided by SQLite.
TABLE_ROWS = (
    ("ingest, bulk-load on (claims/s)", "ingest_bulk_claims_per_s", "{:,.0f}", True),
    ("ingest, bulk-load off (claims/s)", "ingest_claims_per_s", "{:,.0f}", True),
    ("claims_for (calls/s)", "claims_for_calls_per_s", "{:,.0f}", True),
    ("claims_for (us/call, lower is better)", "claims_for_us_per_call", "{:,.1f}", True),
    ("claims_by_predicate_id (claims/s)", "by_predicate_claims_per_s", "{:,.0f}", True),
    ("claims_in_range (claims/s)", "range_claims_per_s", "{:,.0f}", True),
    ("size on disk (MB, lower is better)", "size_mb", "{:,.1f}", False),
    ("  after compact() (MB, lower is better)", "compacted_mb", "{:,.1f}", False),
)


def print_table(kova, sqlite, cpu):
    """SQLite has no bulk-load mode: both ingest rows compare with its one
    figure, that of its faster journal mode; it has no compaction either."""
    best = max(("delete", "wal"), key=lambda mode: sqlite[f"ingest_{mode}"])
    sqlite = dict(sqlite, size_mb=sqlite["size_bytes"] / 1e6,
                  compacted_mb=sqlite["size_bytes"] / 1e6)
    for key in ("ingest_claims_per_s", "ingest_bulk_claims_per_s"):
        sqlite[key], sqlite[f"{key}_cpu"] = sqlite[f"ingest_{best}"], sqlite[f"ingest_{best}_cpu"]
    if kova is not None:
        kova = dict(kova, size_mb=kova["size_bytes"] / 1e6,
                    compacted_mb=kova["compacted_bytes"] / 1e6)
    header = f"\n{'':40} {'KovaStore':>12} {'SQLite':>12} {'Kova/SQLite':>12}"
    if cpu:
        header += f" {'CPU: Kova':>12} {'SQLite':>12} {'Kova/SQLite':>12}"
    print(header)
    for label, key, form, has_cpu in TABLE_ROWS:
        line = f"{label:40}"
        for suffix in ("", "_cpu") if cpu else ("",):
            if suffix and not has_cpu:
                break
            kova_text = form.format(kova[key + suffix]) if kova else ""
            ratio_text = f"{kova[key + suffix] / sqlite[key + suffix]:.2f}" if kova else ""
            line += f" {kova_text:>12} {form.format(sqlite[key + suffix]):>12} {ratio_text:>12}"
        print(line)
    print(f"\nSQLite: journal {best}, synchronous default, INSERT OR IGNORE with executemany.")
    print("KovaStore size: data.mdb after the load; after compact(): data.mdb again.")
    if cpu:
        print("Median of 3 interleaved runs; CPU columns: per second of process CPU time.")
    print(f"Claims returned: claims_for {sqlite['claims_for_returned']:,}, "
          f"by predicate {sqlite['by_predicate_returned']:,}, "
          f"time windows {sqlite['range_returned']:,}.")
    for key in ("claims_for_returned", "by_predicate_returned", "range_returned"):
        if kova is not None and kova[key] != sqlite[key]:
            print(f"warning: {key} differs: KovaStore {kova[key]}, SQLite {sqlite[key]}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workdir", help="directory for the databases (default: a temporary one)")
    parser.add_argument("--lookups", type=int, default=20_000, help="claims_for calls to time")
    parser.add_argument("--seed", type=int, default=7,
                        help="seed for the random entities and time windows")
    parser.add_argument("--cpu", action="store_true",
                        help="report process CPU time too; median of 3 interleaved runs")
    parser.add_argument("--claims", type=int, help="use only the first N claims")
    args = parser.parse_args(argv)

    started = time.perf_counter()
    entities, claims = wordnet_claims.load_wordnet()
    print(f"converted WordNet: {len(entities):,} entities, {len(claims):,} claims "
          f"in {time.perf_counter() - started:.1f} s")
    if args.claims is not None:
        claims = claims[:args.claims]
        print(f"using the first {len(claims):,} claims")
    plan = query_plan(entities, claims, args.lookups, args.seed)

    kova_module = import_kova()
    sqlite_runs, kova_runs = [], []
    for run in range(3 if args.cpu else 1):
        if args.cpu:
            print(f"run {run + 1} of 3")
        with tempfile.TemporaryDirectory(dir=args.workdir) as workdir:
            sqlite_runs.append(run_sqlite(claims, workdir, plan))
            if kova_module is not None:
                kova_runs.append(run_kovastore(kova_module, claims, workdir, plan))
    print_table(medians(kova_runs) if kova_runs else None, medians(sqlite_runs), args.cpu)
    return 0


if __name__ == "__main__":
    sys.exit(main())
