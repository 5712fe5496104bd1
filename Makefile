# Entry points: `make test` (what CI runs), `make demo` and `make build`.
# Each installs any missing Debian package first (quick when all are present).

# Compile and test jobs at once: as many as the machine has cores, unless
# JOBS=N says otherwise. An empty JOBS= means that default too: handed on,
# it would give a bare `-j`, which runs every job at once.
JOBS ?= $(shell nproc)
ifeq ($(strip $(JOBS)),)
override JOBS := $(shell nproc)
endif
BUILD := build
ASAN_BUILD := build-asan

.PHONY: deps configure build build-module build-asan test test-cpp test-asan test-install test-py \
	demo demo-deps clean

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The Python module and the storage library it links; no tests, no benchmarks.
build-module: configure
	cmake --build $(BUILD) -j $(JOBS) --target quorix_kova

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUORIX_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-cpp: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

test-py: build
	@if [ -d quorix-py/tests ] && ls quorix-py/tests/test_*.py >/dev/null 2>&1; then \
		PYTHONPATH=$(CURDIR)/$(BUILD)/quorix-py /usr/bin/python3 -m pytest -q quorix-py/tests; \
	fi

# `pip install .` into a throw-away virtual environment, reusing $(BUILD).
test-install: build
	./scripts/check-install.sh $(BUILD)

test: test-cpp test-asan test-install test-py

# The main example: loads WordNet (Debian's wordnet-base) into ./demo-store
# and tours it. A second run reuses the store; DEMO_ARGS=--rebuild reloads.
demo-deps:
	./scripts/install-deps.sh wordnet-base python3-tqdm

demo: demo-deps build-module
	PYTHONPATH=$(CURDIR)/$(BUILD)/quorix-py /usr/bin/python3 examples/wordnet_demo.py $(DEMO_ARGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-pip *.egg-info
