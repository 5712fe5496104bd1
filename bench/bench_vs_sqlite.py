"""Benchmark KovaStore against Python's sqlite3 on the WordNet claims.

Contract: `python3 bench/bench_vs_sqlite.py` converts WordNet with
examples/wordnet_claims.py once, loads the same claim objects into SQLite (its
default journal and WAL, the faster kept) and into KovaStore (bulk-load mode on
and off), runs the same queries on both and prints one table with the ratio
KovaStore / SQLite. Both sides include the conversion of the Python claim
objects, both write one transaction per 100 000 claims, and both answer with
claim dicts of the same shape. When quorix_kova cannot be imported its column
stays empty and the SQLite side still runs.
"""

import argparse
import json
import os
import random
import sqlite3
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


def disk_bytes(directory):
    """Blocks actually allocated, so sparse or preallocated files count fairly."""
    return sum(os.stat(os.path.join(directory, name)).st_blocks * 512
               for name in os.listdir(directory))


def batches(claims):
    for start in range(0, len(claims), BATCH_SIZE):
        yield claims[start:start + BATCH_SIZE]


def sqlite_ingest(claims, directory, journal_mode):
    """Seconds from opening the database to closing it with every claim written."""
    os.makedirs(directory)
    started = time.perf_counter()
    connection = sqlite3.connect(os.path.join(directory, "claims.db"), isolation_level=None)
    connection.execute(f"PRAGMA journal_mode={journal_mode}")
    connection.executescript(SCHEMA)
    for batch in batches(claims):
        connection.execute("BEGIN")
        connection.executemany(INSERT, map(claim_row, batch))
        connection.execute("COMMIT")
    connection.close()
    return time.perf_counter() - started


def timed(call, arguments):
    """(seconds, claims returned) for calling `call` on each argument tuple."""
    returned = 0
    started = time.perf_counter()
    for argument in arguments:
        returned += len(call(*argument))
    return time.perf_counter() - started, returned


def measure_queries(store, plan):
    lookups = [(entity_id,) for entity_id in plan["entity_ids"]]
    lookup_seconds, lookup_claims = timed(store.claims_for, lookups)
    predicate_seconds, predicate_claims = timed(store.claims_by_predicate_id, plan["predicates"])
    range_seconds, range_claims = timed(store.claims_in_range, plan["ranges"])
    return {
        "claims_for_calls_per_s": len(lookups) / lookup_seconds,
        "claims_for_us_per_call": lookup_seconds / len(lookups) * 1e6,
        "claims_for_returned": lookup_claims,
        "by_predicate_claims_per_s": predicate_claims / predicate_seconds,
        "by_predicate_returned": predicate_claims,
        "range_claims_per_s": range_claims / range_seconds,
        "range_returned": range_claims,
    }


def run_sqlite(claims, workdir, plan):
    ingest = {}
    for journal_mode in ("delete", "wal"):
        directory = os.path.join(workdir, f"sqlite-{journal_mode}")
        seconds = sqlite_ingest(claims, directory, journal_mode)
        ingest[journal_mode] = len(claims) / seconds
        print(f"  sqlite ingest, journal {journal_mode}: {ingest[journal_mode]:,.0f} claims/s")
    best = max(ingest, key=ingest.get)
    directory = os.path.join(workdir, f"sqlite-{best}")
    store = SqliteClaims(os.path.join(directory, "claims.db"))
    results = measure_queries(store, plan)
    store.close()
    results.update(ingest_claims_per_s=ingest[best], size_bytes=disk_bytes(directory),
                   label=f"journal {best}")
    return results


def kova_ingest(kova_module, claims, directory, bulk_load):
    """Seconds from opening the store to closing it with every claim written."""
    started = time.perf_counter()
    store = kova_module.KovaStore(directory)
    store.set_bulk_load_mode(bulk_load)
    inserted = sum(store.insert_claims_batch(batch) for batch in batches(claims))
    store.close()
    seconds = time.perf_counter() - started
    if inserted != len(claims):
        print(f"  warning: KovaStore inserted {inserted} of {len(claims)} claims")
    return seconds


def run_kovastore(claims, workdir, plan):
    """KovaStore figures, or None when the module is not importable yet."""
    try:
        import quorix_kova
    except ImportError as error:
        print(f"  KovaStore skipped: cannot import quorix_kova ({error})")
        return None
    bulk_seconds = kova_ingest(quorix_kova, claims, os.path.join(workdir, "kova-bulk"), True)
    print(f"  kova ingest, bulk-load on: {len(claims) / bulk_seconds:,.0f} claims/s")
    directory = os.path.join(workdir, "kova")
    seconds = kova_ingest(quorix_kova, claims, directory, False)
    print(f"  kova ingest, bulk-load off: {len(claims) / seconds:,.0f} claims/s")
    store = quorix_kova.KovaStore(directory)
    results = measure_queries(store, plan)
    store.close()
    results.update(ingest_bulk_claims_per_s=len(claims) / bulk_seconds,
                   ingest_claims_per_s=len(claims) / seconds,
                   size_bytes=disk_bytes(directory))
    return results


def query_plan(entities, claims, lookups, seed):
    rng = random.Random(seed)
    first, last = claims[0].timestamp, claims[-1].timestamp
    return {
        "entity_ids": [entity.id for entity in rng.sample(entities, lookups)],
        "predicates": [(predicate_id,) for predicate_id in PREDICATES_QUERIED],
        "ranges": [(start, start + RANGE_WIDTH - 1)
                   for start in (rng.randint(first, last - RANGE_WIDTH) for _ in range(20))],
    }


# (label, result key, number format); every ratio is KovaStore divided by SQLite.
TABLE_ROWS = (
    ("ingest, bulk-load on (claims/s)", "ingest_bulk_claims_per_s", "{:,.0f}"),
    ("ingest, bulk-load off (claims/s)", "ingest_claims_per_s", "{:,.0f}"),
    ("claims_for (calls/s)", "claims_for_calls_per_s", "{:,.0f}"),
    ("claims_for (us/call, lower is better)", "claims_for_us_per_call", "{:,.1f}"),
    ("claims_by_predicate_id (claims/s)", "by_predicate_claims_per_s", "{:,.0f}"),
    ("claims_in_range (claims/s)", "range_claims_per_s", "{:,.0f}"),
    ("size on disk (MB, lower is better)", "size_mb", "{:,.1f}"),
)


def print_table(kova, sqlite):
    """SQLite has no bulk-load mode: both ingest rows compare with its one figure."""
    sqlite = dict(sqlite, ingest_bulk_claims_per_s=sqlite["ingest_claims_per_s"],
                  size_mb=sqlite["size_bytes"] / 1e6)
    if kova is not None:
        kova = dict(kova, size_mb=kova["size_bytes"] / 1e6)
    print(f"\n{'':40} {'KovaStore':>12} {'SQLite':>12} {'Kova/SQLite':>12}")
    for label, key, form in TABLE_ROWS:
        kova_text = form.format(kova[key]) if kova else ""
        ratio_text = f"{kova[key] / sqlite[key]:.2f}" if kova else ""
        print(f"{label:40} {kova_text:>12} {form.format(sqlite[key]):>12} {ratio_text:>12}")
    print(f"\nSQLite: {sqlite['label']}, synchronous default, INSERT OR IGNORE with executemany.")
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
    args = parser.parse_args(argv)

    started = time.perf_counter()
    entities, claims = wordnet_claims.load_wordnet()
    print(f"converted WordNet: {len(entities):,} entities, {len(claims):,} claims "
          f"in {time.perf_counter() - started:.1f} s")
    plan = query_plan(entities, claims, args.lookups, args.seed)

    with tempfile.TemporaryDirectory(dir=args.workdir) as workdir:
        sqlite = run_sqlite(claims, workdir, plan)
        kova = run_kovastore(claims, workdir, plan)
    print_table(kova, sqlite)
    return 0


if __name__ == "__main__":
    sys.exit(main())
