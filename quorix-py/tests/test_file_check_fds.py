"""A read-only open of a store whose data file was cut short, in a process
that has too few descriptors left for the data-file check: the open fails
with an exception at every limit, and the process is never killed by the
map of the unchecked file."""

import os
import subprocess
import sys

import quorix_kova
from conftest import claims

# Run by a child process: argv is a store path and how many descriptors
# above the lowest free one the child may use. Prints the open's outcome.
OPEN_WITH_FEW_DESCRIPTORS = """
import os, resource, sys
import quorix_kova
path, spare = sys.argv[1], int(sys.argv[2])
lowest_free = os.dup(0)
os.close(lowest_free)
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (lowest_free + spare, hard))
try:
    quorix_kova.KovaStore.open_read_only(path).close()
    print("opened")
except RuntimeError as error:
    print(error)
"""

OUT_OF_DESCRIPTORS = "Too many open files"
NO_DESCRIPTOR_FOR_THE_CHECK = "ProvenanceError: check data file: data.mdb: " + OUT_OF_DESCRIPTORS
TRUNCATED = "ProvenanceError: check data file: data.mdb is truncated: "


def truncated_store(path):
    store = quorix_kova.KovaStore(path)
    store.insert_claims_batch(claims("c", 300))
    store.close()
    data = os.path.join(path, "data.mdb")
    os.truncate(data, os.path.getsize(data) // 2)


def test_too_few_descriptors_for_the_data_file_check_is_an_error_not_a_crash(db_path):
    truncated_store(db_path)
    outcomes = []
    # Ascending limits: each open fails at a later step, until the check
    # has its descriptor and refuses the file for what it is.
    for spare in range(64):
        child = subprocess.run([sys.executable, "-c", OPEN_WITH_FEW_DESCRIPTORS, db_path,
                                str(spare)],
                               capture_output=True, text=True, timeout=120)
        assert child.returncode == 0, (spare, child.returncode, child.stderr, outcomes)
        outcomes.append(child.stdout.strip())
        if OUT_OF_DESCRIPTORS not in outcomes[-1]:
            break
    assert NO_DESCRIPTOR_FOR_THE_CHECK in outcomes, outcomes
    assert outcomes[-1].startswith(TRUNCATED), outcomes
