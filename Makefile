# Kestrel: one entry point for building, testing and running.
#   make run    install what is missing, build, open the window
#   make test   install what is missing, build, run every test suite
#   make bench  benchmarks (release build), figures printed
#   make demo   offline demo against the fake Gemini server

SHELL := /bin/bash
JOBS ?= $(shell nproc)
PRESET ?= dev

.PHONY: deps build test test-concurrency test-sanitizers run bench demo e2e clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	bash scripts/run-tests.sh $(PRESET)
	$(MAKE) test-concurrency

# The store's and the engine's concurrency suites again under ThreadSanitizer.
test-concurrency: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target store_tests engine_tests
	bash scripts/with-test-session.sh ctest --preset tsan -R '^(ConcurrencyTest|StoreTest\.Concurrent|ReplyEndTest\.(Cancelling|Shutdown|InitAndReInit))'

# The sanitizer presets: address/undefined and thread.
test-sanitizers: deps
	for p in asan tsan; do \
	  cmake --preset $$p && cmake --build --preset $$p -j $(JOBS) && \
	  bash scripts/run-tests.sh $$p || exit 1; \
	done

run: deps
	bash scripts/run.sh

bench: deps
	bash scripts/bench.sh

demo: deps
	bash scripts/demo.sh

e2e: deps
	bash scripts/e2e.sh

clean:
	rm -rf build
