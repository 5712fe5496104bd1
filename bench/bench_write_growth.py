"""How ingest cost grows with the size of the store, against SQLite.

Usage: PYTHONPATH=build/quorix-py /usr/bin/python3 bench/bench_write_growth.py
       [--total 3000000] [--step 250000] [--journal delete] [--pages] [--workdir DIR]

Three stores grow side by side: SQLite (the schema and insert of
bench_vs_sqlite.py, one transaction per step), KovaStore in bulk-load mode
and KovaStore in full mode (one insert_claims_batch per step, which commits
every 100 000 claims). Each step makes --step new synthetic claims with
random claim, content and entity ids (a fixed seed; making them is not
timed) and loads them into the three stores in turn, the order rotating
from step to step. For every store and step the table shows wall and
process CPU seconds, the bytes per claim the process caused to be written
to storage (write_bytes of /proc/self/io: the kernel counts each page-cache
folio it dirties, so scattered 4 KiB page writes count more than their
size) and passed to write calls (wchar: SQLite rewrites the pages its small
cache evicts, which the page cache absorbs), and the load average; the ratio
columns are SQLite wall time / KovaStore wall time (above 1: KovaStore is
faster). With --pages, each KovaStore's LMDB page counts (branch, leaf and
overflow pages of its databases, and the last page of the file) are read
in a child process after each step, to see which databases grow.
"""

import argparse
import os
import random
import sqlite3
import subprocess
import sys
import tempfile
import time

import bench_vs_sqlite as common
from claim_objects import Claim, Entity, Predicate, Provenance

ENTITIES = 1_000_000
PREDICATES = [Predicate(f"pred{i}", "relation") for i in range(40)]
SOURCE_COUNT = 2_000
FIRST_TIMESTAMP = 1_600_000_000


def make_claims(rng, first, count):
    """count claims numbered from first: random 128-bit claim and content
    ids, subject and object drawn from ENTITIES ids, timestamps rising."""
    claims = []
    for n in range(first, first + count):
        subject = rng.randrange(ENTITIES)
        obj = rng.randrange(ENTITIES)
        source = rng.randrange(SOURCE_COUNT)
        claims.append(Claim(
            f"{rng.getrandbits(128):032x}", f"{rng.getrandbits(128):032x}",
            Entity(f"ent:{subject:07d}", "gene", f"Entity {subject}"),
            PREDICATES[n % len(PREDICATES)],
            Entity(f"ent:{obj:07d}", "protein", f"Entity {obj}"),
            confidence=rng.random(),
            provenance=Provenance(source_type="paper", source_id=f"doi:10.1/{source}"),
            timestamp=FIRST_TIMESTAMP + n))
    return claims


def io_written():
    """(write_bytes, wchar) of this process so far."""
    fields = {}
    with open("/proc/self/io") as io:
        for line in io:
            name, value = line.split(":")
            fields[name] = int(value)
    return fields["write_bytes"], fields["wchar"]


class SqliteSide:
    name = "sqlite"

    def __init__(self, directory, journal_mode):
        self.connection = sqlite3.connect(os.path.join(directory, "claims.db"),
                                          isolation_level=None)
        self.connection.execute(f"PRAGMA journal_mode={journal_mode}")
        self.connection.executescript(common.SCHEMA)

    def load(self, claims):
        self.connection.execute("BEGIN")
        self.connection.executemany(common.INSERT, map(common.claim_row, claims))
        self.connection.execute("COMMIT")
        return len(claims)

    def close(self):
        self.connection.close()


class KovaSide:
    def __init__(self, kova_module, directory, bulk_load):
        self.name = "kova bulk" if bulk_load else "kova full"
        self.directory = directory
        self.store = kova_module.KovaStore(directory)
        self.store.set_bulk_load_mode(bulk_load)

    def load(self, claims):
        return self.store.insert_claims_batch(claims)

    def close(self):
        self.store.close()


PAGE_COUNTER = """
import json, sys, lmdb
env = lmdb.open(sys.argv[1], readonly=True, max_dbs=32, lock=True, subdir=True)
pages = {}
with env.begin() as txn:
    names = [bytes(key).decode() for key, _ in txn.cursor()]
with env.begin() as txn:
    for name in names:
        db = env.open_db(name.encode(), txn=txn, create=False)
        stat = txn.stat(db)
        pages[name] = stat["branch_pages"] + stat["leaf_pages"] + stat["overflow_pages"]
pages["last_pgno"] = env.info()["last_pgno"]
print(json.dumps(pages))
"""


def page_counts(directory):
    """Pages per database and the file's last page, read by a child process
    so that this process never opens the environment twice."""
    import json
    output = subprocess.run([sys.executable, "-c", PAGE_COUNTER, directory],
                            check=True, capture_output=True, text=True).stdout
    return json.loads(output)


def timed_load(side, claims):
    written_before, wchar_before = io_written()
    wall, cpu = time.perf_counter(), time.process_time()
    loaded = side.load(claims)
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    written_after, wchar_after = io_written()
    if loaded != len(claims):
        print(f"  warning: {side.name} loaded {loaded} of {len(claims)} claims")
    return {"wall": wall, "cpu": cpu, "written": written_after - written_before,
            "wchar": wchar_after - wchar_before, "load": os.getloadavg()[0]}


def print_step(total, figures, sides):
    sqlite = figures["sqlite"]
    for side in sides:
        row = figures[side.name]
        ratio = "" if side.name == "sqlite" else f"{sqlite['wall'] / row['wall']:9.2f}"
        cpu_ratio = "" if side.name == "sqlite" else f"{sqlite['cpu'] / row['cpu']:9.2f}"
        print(f"{total:>10,} {side.name:>10} {row['wall']:8.2f} {row['cpu']:8.2f} "
              f"{row['written'] / row['claims']:>10,.0f} {row['wchar'] / row['claims']:>10,.0f} "
              f"{row['load']:6.2f} {ratio:>9} {cpu_ratio:>9}", flush=True)


def print_pages(total, pages_by_side):
    for name, pages in pages_by_side.items():
        busy = sorted(((count, db) for db, count in pages.items() if db != "last_pgno"),
                      reverse=True)[:8]
        listed = ", ".join(f"{db} {count:,}" for count, db in busy)
        print(f"{'':>10} {name:>10} pages: file {pages['last_pgno'] + 1:,}; {listed}", flush=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--total", type=int, default=3_000_000)
    parser.add_argument("--step", type=int, default=250_000)
    parser.add_argument("--journal", default="delete", choices=("delete", "wal"),
                        help="SQLite journal mode (delete was the faster in bench_vs_sqlite.py)")
    parser.add_argument("--pages", action="store_true", help="print LMDB page counts per step")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--workdir", help="directory for the stores (default: a temporary one)")
    args = parser.parse_args(argv)

    import quorix_kova
    print(f"quorix_kova from {os.path.dirname(quorix_kova.__file__)}")
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory(dir=args.workdir) as workdir:
        os.makedirs(os.path.join(workdir, "sqlite"))
        sides = [SqliteSide(os.path.join(workdir, "sqlite"), args.journal),
                 KovaSide(quorix_kova, os.path.join(workdir, "kova-bulk"), True),
                 KovaSide(quorix_kova, os.path.join(workdir, "kova-full"), False)]
        print(f"{'claims':>10} {'store':>10} {'wall s':>8} {'CPU s':>8} "
              f"{'written/c':>10} {'wchar/c':>10} {'load1':>6} {'SQLite/x':>9} {'CPU':>9}")
        total = 0
        for step in range(0, args.total, args.step):
            count = min(args.step, args.total - step)
            claims = make_claims(rng, step, count)
            figures = {}
            rotation = step // args.step % len(sides)
            for side in sides[rotation:] + sides[:rotation]:
                figures[side.name] = dict(timed_load(side, claims), claims=count)
            total += count
            del claims
            print_step(total, figures, sides)
            if args.pages:
                print_pages(total, {side.name: page_counts(side.directory)
                                    for side in sides if isinstance(side, KovaSide)})
        for side in sides:
            side.close()
    print("written/c: bytes per claim sent to storage (/proc/self/io write_bytes); "
          "wchar/c: bytes per claim passed to write calls; SQLite/x: SQLite wall time / "
          "this store's (above 1: faster than SQLite); CPU: the same for process CPU time.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
