"""Benchmark KovaStore against Python's sqlite3 on the WordNet claims.

Usage: /usr/bin/python3 bench/bench_vs_sqlite.py [--module-path DIR] [--claims N]
       [--rounds 3] [--workdir DIR]

The comparison a user would make: examples/wordnet_claims.py converts WordNet
once into claim objects (not timed), then each round loads the same objects
- into SQLite with executemany in ONE transaction, journal DELETE and WAL
  (the faster of the two is the baseline of that round), and once more
  committing every 100 000 claims, SQLite's figure for durability per
  chunk, as KovaStore commits;
- into KovaStore with one insert_claims_batch call, bulk-load mode on and
  off (full mode),
and runs the same three queries on both stores. Every timing runs from
opening the store to closing it, converting the objects included, and is
taken as wall and process CPU time with the 1-minute load average beside it,
since the machines these run on are shared. Rounds are interleaved (the
order of the two sides alternates) and all of them count, the first too; the
table gives the median of the per-round ratios KovaStore / SQLite (above 1:
KovaStore is faster) with their spread. --module-path puts a build's
quorix-py directory first on the import path, so two builds compare by two
runs. --claims takes the first N claims (200000 for quick runs).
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

SQLITE_COMMIT_EVERY = 100_000  # the durability-per-chunk row: KovaStore's chunk
RANGE_WIDTH = 10_000  # timestamps are one second apart, so this many claims per window
PREDICATES_QUERIED = ("causes", "entails", "participle_of", "has_value",
                      "antonym_of", "part_of", "instance_of")

# What the store keeps and indexes, no more: the claim's fields, a unique
# claim id (INSERT OR IGNORE skips stored ids as the store does) and one
# index per id the queries look up by.
CLAIM_COLUMNS = (
    "claim_id", "content_id",
    "subject_id", "subject_type", "subject_name", "subject_external_ids",
    "predicate_id", "predicate_type",
    "object_id", "object_type", "object_name", "object_external_ids",
    "confidence", "source_id", "provenance",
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
    source_id TEXT NOT NULL,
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
        float(claim.confidence), provenance.source_id, provenance_json,
        None if payload is None else payload.schema_ref,
        None if payload is None else compact_json(payload.data),
        claim.timestamp, claim.status.value, claim.namespace, claim.expires_at,
    )


def claim_dict(row):
    (claim_id, content_id, subject_id, subject_type, subject_name, subject_external_ids,
     predicate_id, predicate_type, object_id, object_type, object_name, object_external_ids,
     confidence, _source_id, provenance, payload_schema, payload_data,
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


class Stopwatch:
    """Wall and process CPU seconds of the block it guards, and the 1-minute
    load average at its end."""

    def __enter__(self):
        self.wall, self.cpu = time.perf_counter(), time.process_time()
        return self

    def __exit__(self, *_):
        self.wall = time.perf_counter() - self.wall
        self.cpu = time.process_time() - self.cpu
        self.load = os.getloadavg()[0]


def sqlite_ingest(claims, directory, journal_mode, commit_every=None):
    """Stopwatch from opening the database to closing it with every claim
    written: one transaction, or one per commit_every claims."""
    os.makedirs(directory)
    step = commit_every or max(len(claims), 1)
    with Stopwatch() as watch:
        connection = sqlite3.connect(os.path.join(directory, "claims.db"), isolation_level=None)
        connection.execute(f"PRAGMA journal_mode={journal_mode}")
        connection.executescript(SCHEMA)
        for start in range(0, len(claims), step):
            connection.execute("BEGIN")
            connection.executemany(INSERT, map(claim_row, claims[start:start + step]))
            connection.execute("COMMIT")
        connection.close()
    return watch


def kova_ingest(kova_module, claims, directory, bulk_load):
    """Stopwatch from opening the store to closing it with every claim
    written by one insert_claims_batch call."""
    with Stopwatch() as watch:
        store = kova_module.KovaStore(directory)
        store.set_bulk_load_mode(bulk_load)
        inserted = store.insert_claims_batch(claims)
        store.close()
    if inserted != len(claims):
        print(f"  warning: KovaStore inserted {inserted} of {len(claims)} claims")
    return watch


def timed(call, arguments):
    """(Stopwatch, claims returned) for calling `call` on each argument tuple."""
    returned = 0
    with Stopwatch() as watch:
        for argument in arguments:
            returned += len(call(*argument))
    return watch, returned


def query_plan(entities, claims, lookups, seed):
    rng = random.Random(seed)
    first, last = claims[0].timestamp, claims[-1].timestamp
    width = min(RANGE_WIDTH, max(1, (last - first) // 2))
    return {
        "claims_for": [(entity.id,) for entity in rng.sample(entities, lookups)],
        "claims_by_predicate_id": [(predicate_id,) for predicate_id in PREDICATES_QUERIED],
        "claims_in_range": [(start, start + width - 1)
                            for start in (rng.randint(first, last - width) for _ in range(20))],
    }


def run_queries(store, plan):
    """{query name: (Stopwatch, claims returned)}"""
    return {name: timed(getattr(store, name), arguments) for name, arguments in plan.items()}


def sqlite_round(claims, workdir, plan):
    """One round of SQLite: (figures by row name, returned claims by query)."""
    watches = {mode: sqlite_ingest(claims, os.path.join(workdir, f"sqlite-{mode}"), mode)
               for mode in ("delete", "wal")}
    best = min(watches, key=lambda mode: watches[mode].wall)
    chunked = sqlite_ingest(claims, os.path.join(workdir, f"sqlite-{best}-chunked"), best,
                            SQLITE_COMMIT_EVERY)
    for mode, watch in watches.items():
        report(f"sqlite ingest, journal {mode}, one transaction", len(claims), watch)
    report(f"sqlite ingest, journal {best}, commit every {SQLITE_COMMIT_EVERY:,}",
           len(claims), chunked)
    store = SqliteClaims(os.path.join(workdir, f"sqlite-{best}", "claims.db"))
    queries = run_queries(store, plan)
    store.close()
    figures = {"ingest_bulk": watches[best], "ingest_full": watches[best],
               "ingest_bulk_chunked": chunked, "ingest_full_chunked": chunked,
               **{name: watch for name, (watch, _) in queries.items()}}
    size = disk_bytes(os.path.join(workdir, f"sqlite-{best}"))
    return figures, {name: returned for name, (_, returned) in queries.items()}, best, size


def kova_round(kova_module, claims, workdir, plan):
    """One round of KovaStore, in the shape of sqlite_round."""
    bulk = kova_ingest(kova_module, claims, os.path.join(workdir, "kova-bulk"), True)
    report("kova ingest, bulk-load mode", len(claims), bulk)
    directory = os.path.join(workdir, "kova")
    full = kova_ingest(kova_module, claims, directory, False)
    report("kova ingest, full mode", len(claims), full)
    store = kova_module.KovaStore(directory)
    queries = run_queries(store, plan)
    store.close()
    figures = {"ingest_bulk": bulk, "ingest_full": full,
               "ingest_bulk_chunked": bulk, "ingest_full_chunked": full,
               **{name: watch for name, (watch, _) in queries.items()}}
    size = disk_bytes(os.path.join(directory, "data.mdb"))
    return figures, {name: returned for name, (_, returned) in queries.items()}, None, size


def report(label, count, watch):
    print(f"  {label}: {count / watch.wall:,.0f} claims/s, {count / watch.cpu:,.0f} per CPU s"
          f" (load {watch.load:.2f})", flush=True)


# (label, figure key); every ratio is SQLite's time / KovaStore's time for the
# same work, so above 1 means KovaStore is faster.
TABLE_ROWS = (
    ("ingest, bulk-load mode", "ingest_bulk"),
    ("ingest, full mode", "ingest_full"),
    ("ingest, bulk-load vs SQLite per-chunk commits", "ingest_bulk_chunked"),
    ("ingest, full vs SQLite per-chunk commits", "ingest_full_chunked"),
    ("claims_for", "claims_for"),
    ("claims_by_predicate_id", "claims_by_predicate_id"),
    ("claims_in_range", "claims_in_range"),
)


def spread(values, form="{:.2f}"):
    """'median (min-max)' of the values."""
    return (f"{form.format(statistics.median(values))} "
            f"({form.format(min(values))}-{form.format(max(values))})")


def print_table(rounds):
    """rounds: [(kova figures, sqlite figures)], one pair per round."""
    print(f"\n{'KovaStore / SQLite, median (range) over rounds':48} {'wall':>16} "
          f"{'CPU':>16}  per-round wall ratios (load)")
    for label, key in TABLE_ROWS:
        wall = [sqlite[key].wall / kova[key].wall for kova, sqlite in rounds]
        cpu = [sqlite[key].cpu / kova[key].cpu for kova, sqlite in rounds]
        per_round = ", ".join(f"{ratio:.2f} ({kova[key].load:.1f})"
                              for ratio, (kova, _) in zip(wall, rounds))
        print(f"{label:48} {spread(wall):>16} {spread(cpu):>16}  {per_round}")


def import_kova(module_path):
    """The quorix_kova module (from module_path first when given), or None."""
    if module_path:
        sys.path.insert(0, os.path.abspath(module_path))
    try:
        import quorix_kova
    except ImportError as error:
        print(f"  KovaStore skipped: cannot import quorix_kova ({error})")
        return None
    print(f"quorix_kova from {os.path.dirname(os.path.abspath(quorix_kova.__file__))}")
    return quorix_kova


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--module-path", help="directory holding the quorix_kova module to time")
    parser.add_argument("--workdir", help="directory for the databases (default: a temporary one)")
    parser.add_argument("--lookups", type=int, default=20_000, help="claims_for calls to time")
    parser.add_argument("--seed", type=int, default=7,
                        help="seed for the random entities and time windows")
    parser.add_argument("--rounds", type=int, default=3, help="interleaved rounds, all counted")
    parser.add_argument("--claims", type=int, help="use only the first N claims")
    args = parser.parse_args(argv)

    kova_module = import_kova(args.module_path)
    if args.workdir:
        os.makedirs(args.workdir, exist_ok=True)
    started = time.perf_counter()
    entities, claims = wordnet_claims.load_wordnet()
    print(f"converted WordNet: {len(entities):,} entities, {len(claims):,} claims "
          f"in {time.perf_counter() - started:.1f} s")
    if args.claims is not None:
        claims = claims[:args.claims]
        print(f"using the first {len(claims):,} claims")
    plan = query_plan(entities, claims, args.lookups, args.seed)

    rounds, modes = [], []
    for number in range(args.rounds):
        print(f"round {number + 1} of {args.rounds} (load {os.getloadavg()[0]:.2f})", flush=True)
        with tempfile.TemporaryDirectory(dir=args.workdir) as workdir:
            sqlite = kova = None
            # Alternate which side goes first, so neither always meets a
            # cold page cache or the other's writeback.
            for side in ("sqlite", "kova") if number % 2 == 0 else ("kova", "sqlite"):
                if side == "sqlite":
                    sqlite = sqlite_round(claims, workdir, plan)
                elif kova_module is not None:
                    kova = kova_round(kova_module, claims, workdir, plan)
        modes.append(sqlite[2])
        if kova is None:
            continue
        rounds.append((kova[0], sqlite[0]))
        for name, returned in sqlite[1].items():
            if kova[1][name] != returned:
                print(f"warning: {name} returned {kova[1][name]:,} claims from KovaStore, "
                      f"{returned:,} from SQLite")
        print(f"  size on disk: KovaStore {kova[3] / 1e6:,.1f} MB, SQLite {sqlite[3] / 1e6:,.1f} MB")
    if rounds:
        print_table(rounds)
    print(f"\nSQLite baseline: the faster journal mode of each round ({', '.join(modes)}), "
          f"synchronous default, INSERT OR IGNORE with executemany, one transaction; the "
          f"per-chunk rows commit every {SQLITE_COMMIT_EVERY:,} claims. Claims returned per "
          f"round: " + ", ".join(f"{name} {count:,}" for name, count in sqlite[1].items()) + ".")
    print("Loads: the 1-minute load average at the end of each KovaStore figure.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
