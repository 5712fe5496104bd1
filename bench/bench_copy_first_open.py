"""A copy's first open (data.mdb without lock.mdb) by two builds of the module.

Usage: /usr/bin/python3 bench/bench_copy_first_open.py OLD_DIR NEW_DIR [PARENT] [N]

OLD_DIR and NEW_DIR each hold a built quorix_kova module (as build/quorix-py
does). The copies are made under PARENT (default: /tmp), so that the file
system under test can be chosen (ext4, tmpfs at /dev/shm, ...).

Each build runs in a worker process of its own; the parent asks them in
turns for one first open at a time, so that both meet the same machine
load, on one CPU. A worker copies data.mdb into a new directory (not timed), times
KovaStore() on it (wall and process CPU), closes it and removes the
directory. Each round takes N opens of each build and reports the medians
and the ratio new/old; there are 3 rounds. Beside them: the system calls
each build makes from its first look at lock.mdb to LMDB's open of it,
under strace where it is installed, and /proc/loadavg before and after.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROUNDS = 3
WORKER = """
import os, shutil, sys, time
import quorix_kova

data, parent = sys.argv[1], sys.argv[2]
os.sched_setaffinity(0, {int(sys.argv[3])})
for line in sys.stdin:
    directory = os.path.join(parent, "copy")
    os.mkdir(directory)
    shutil.copyfile(data, os.path.join(directory, "data.mdb"))
    wall, cpu = time.perf_counter(), time.process_time()
    store = quorix_kova.KovaStore(directory)
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    store.close()
    shutil.rmtree(directory)
    print(wall, cpu, flush=True)
"""
# An open of the store in the directory argv[1].
OPEN = "import sys, quorix_kova; quorix_kova.KovaStore(sys.argv[1]).close()"


def make_data_file(module_dir, parent):
    """A store with some claims, closed; returns its data.mdb's path."""
    store = os.path.join(parent, "made")
    script = ("import sys, quorix_kova\n"
              f"sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"
              "from claim_objects import Claim, Entity, Predicate\n"
              "kova = quorix_kova.KovaStore(sys.argv[1])\n"
              "kova.insert_claims_batch([Claim(f'c{i}', f'c{i}', Entity(f'e{i}'), "
              "Predicate('activates', 'causal'), Entity(f'e{i + 1}')) for i in range(100)])\n"
              "kova.close()\n")
    subprocess.run([sys.executable, "-c", script, store], check=True,
                   env=dict(os.environ, PYTHONPATH=module_dir))
    return os.path.join(store, "data.mdb")


def traced_calls(module_dir, data, parent, again=False):
    """The system calls of one open of a copy of `data` from its first look
    at lock.mdb to LMDB's open of it: the copy's first open, or (`again`)
    an open after it; None without strace."""
    if shutil.which("strace") is None:
        return None
    env = dict(os.environ, PYTHONPATH=module_dir)
    with tempfile.TemporaryDirectory(dir=parent) as work:
        copy = os.path.join(work, "copy")
        os.mkdir(copy)
        shutil.copyfile(data, os.path.join(copy, "data.mdb"))
        if again:
            subprocess.run([sys.executable, "-c", OPEN, copy], check=True, env=env)
        trace = os.path.join(work, "trace")
        subprocess.run(["strace", "-f", "-qq", "-o", trace, sys.executable, "-c", OPEN, copy],
                       check=True, env=env)
        with open(trace) as file:
            lines = [line.split(None, 1)[1] for line in file]
    start = next(i for i, line in enumerate(lines) if '"lock.mdb"' in line)
    end = next(i for i, line in enumerate(lines)
               if i > start and '/lock.mdb", O_RDWR|O_CREAT' in line)
    return [line.split("(", 1)[0] for line in lines[start:end]]


def main():
    old_dir, new_dir = sys.argv[1], sys.argv[2]
    parent = sys.argv[3] if len(sys.argv) > 3 else "/tmp"
    n = int(sys.argv[4]) if len(sys.argv) > 4 else 300
    with tempfile.TemporaryDirectory(dir=parent) as tmp:
        data = make_data_file(old_dir, tmp)
        for name, module_dir in (("old", old_dir), ("new", new_dir)):
            for again in (False, True):
                calls = traced_calls(module_dir, data, tmp, again)
                if calls is not None:
                    print(f"{name}, {'an open after it' if again else 'first open'}: "
                          f"{len(calls)} system calls: {' '.join(calls)}")
        # Both on one CPU: moved between CPUs, one build's medians drift by
        # half from round to round on a virtual machine.
        cpu = max(os.sched_getaffinity(0))
        workers = {}
        for name, module_dir in (("old", old_dir), ("new", new_dir)):
            os.mkdir(os.path.join(tmp, name))
            workers[name] = subprocess.Popen(
                [sys.executable, "-c", WORKER, data, os.path.join(tmp, name), str(cpu)],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                env=dict(os.environ, PYTHONPATH=module_dir))

        def first_open(name):
            worker = workers[name]
            worker.stdin.write("open\n")
            worker.stdin.flush()
            wall, cpu = map(float, worker.stdout.readline().split())
            return wall, cpu

        with open("/proc/loadavg") as file:
            print("loadavg before:", file.read().strip())
        try:
            for name in workers:  # the first open of a process sets things up once
                first_open(name)
            for round_no in range(1, ROUNDS + 1):
                times = {name: [] for name in workers}
                for i in range(n):
                    # Each goes first in every other pair.
                    for name in sorted(workers, reverse=i % 2 == 1):
                        times[name].append(first_open(name))
                medians = {name: (statistics.median(w for w, _ in got) * 1e6,
                                  statistics.median(c for _, c in got) * 1e6)
                           for name, got in times.items()}
                (old_wall, old_cpu), (new_wall, new_cpu) = medians["old"], medians["new"]
                print(f"round {round_no}: old {old_wall:.0f} us wall, {old_cpu:.0f} us CPU; "
                      f"new {new_wall:.0f} us wall, {new_cpu:.0f} us CPU; "
                      f"new/old wall {new_wall / old_wall:.3f}, CPU {new_cpu / old_cpu:.3f}")
        finally:
            for worker in workers.values():
                worker.stdin.close()
                worker.wait()
        with open("/proc/loadavg") as file:
            print("loadavg after:", file.read().strip())


if __name__ == "__main__":
    main()
