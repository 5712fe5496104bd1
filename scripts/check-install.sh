#!/bin/sh
# Checks `pip install .` as a user runs it: into a throw-away virtual
# environment (Debian's python3 with its system packages, no package index),
# then imports the module from another directory, checks that it carries no
# debug information, and makes a tiny store.
# The CMake build directory given as $1 (default: build) is reused.
set -eu

cd "$(dirname "$0")/.."
QUORIX_CMAKE_BUILD=$(realpath "${1:-build}")
export QUORIX_CMAKE_BUILD

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

/usr/bin/python3 -m venv --system-site-packages "$tmp/venv"
"$tmp/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation --no-cache-dir .

cd "$tmp"
"$tmp/venv/bin/python" - <<'PY'
import importlib.metadata
import os
import subprocess
import sysconfig
import types

import quorix_kova

# One top-level extension file, no package folder, the version in the metadata.
site = sysconfig.get_path("platlib")
assert quorix_kova.__file__ == os.path.join(site, "quorix_kova" + sysconfig.get_config_var("EXT_SUFFIX")), \
    quorix_kova.__file__
assert not os.path.exists(os.path.join(site, "quorix_kova"))
assert importlib.metadata.version("quorix_kova")
own = set(vars(quorix_kova)) - set(vars(types.ModuleType("m"))) - {"__file__"}
assert own == {"KovaStore", "__all__"}, own

# The installed copy carries no debug information (build/ keeps its own).
sections = subprocess.run(["readelf", "-S", "-W", quorix_kova.__file__], check=True,
                          capture_output=True, text=True).stdout
assert ".debug_" not in sections, "the installed module carries debug information"

with quorix_kova.KovaStore("store") as store:
    store.upsert_entities_batch({"tnf": ("protein", "TNF", "{}")}, 0)
    assert store.get_entity("tnf")["name"] == "TNF"
print("pip install check: the module imports from another directory")
PY
