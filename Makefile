BUILD ?= build
JOBS ?= $(shell nproc)
PYTHON ?= /usr/bin/python3
CMAKE_FLAGS ?=
FUZZ_BUILD ?= build-fuzz

.PHONY: all deps configure build module test conformance demo fuzz clean

all: build

deps: $(BUILD)/.deps

$(BUILD)/.deps: scripts/install-deps.sh scripts/fetch-sqlite.sh
	bash scripts/install-deps.sh
	bash scripts/fetch-sqlite.sh
	mkdir -p $(BUILD) && touch $@

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The library and the Python module alone: what a program (and the tour) needs, without the
# tests, benchmarks and fuzz replays.
module: configure
	cmake --build $(BUILD) -j $(JOBS) --target quarnel_python

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure
	@if ls tests/python/test_*.py >/dev/null 2>&1; then \
	  PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) -m pytest -q tests/python; \
	else echo "no Python tests yet"; fi
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) -m pytest -q tests/conformance
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) tests/conformance/run.py --jobs $(JOBS)

# The W3C SPARQL tests and the openCypher TCK alone: SUITE=sparql or SUITE=cypher picks one,
# ONLY=<regex> some tests by id, ARGS=-v prints every outcome, ARGS=--update rewrites the lists
# of expected failures in tests/conformance/expected/ from the run.
conformance: build
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) tests/conformance/run.py --jobs $(JOBS) \
	  $(if $(SUITE),--suite $(SUITE)) $(if $(ONLY),--only '$(ONLY)') $(ARGS)

# The libFuzzer targets of fuzz/, built by clang 19 with the address and undefined-behaviour
# sanitizers into $(FUZZ_BUILD)/fuzz/fuzz_<name>. Their corpora replay in `make test` already.
fuzz:
	bash scripts/install-deps.sh clang
	bash scripts/fetch-sqlite.sh
	CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DQN_FUZZ=ON -DQN_BUILD_TESTS=OFF \
	  -DQN_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target qn_fuzz

demo: module
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) examples/tour.py $(BUILD)/tour.qdb

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
