BUILD ?= build
JOBS ?= $(shell nproc)
PYTHON ?= /usr/bin/python3
CMAKE_FLAGS ?=

.PHONY: all deps build test demo clean

all: build

deps: $(BUILD)/.deps

$(BUILD)/.deps: scripts/install-deps.sh scripts/fetch-sqlite.sh
	bash scripts/install-deps.sh
	bash scripts/fetch-sqlite.sh
	mkdir -p $(BUILD) && touch $@

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure
	@if ls tests/python/test_*.py >/dev/null 2>&1; then \
	  PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) -m pytest -q tests/python; \
	else echo "no Python tests yet"; fi

demo: build
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PYTHON) examples/tour.py $(BUILD)/tour.qdb

clean:
	rm -rf $(BUILD)
