# Kestrel: one entry point for building, testing and running.
#   make run    install what is missing, build, open the window
#   make test   install what is missing, build, lint, run every test suite
#   make lint   the house rules: ESLint and Prettier on the page and the
#               end-to-end flows, clang-format on the C++ once it has a style
#   make bench  benchmarks (release build), figures printed
#   make demo   offline demo against the fake Gemini server
#   make fuzz-bridge  fuzz the page's messages (FUZZ_SECONDS, default 600)

SHELL := /bin/bash
JOBS ?= $(shell nproc)
PRESET ?= dev

.PHONY: deps build lint test test-concurrency test-sanitizers run bench demo e2e fuzz-bridge clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build lint
	bash scripts/run-tests.sh $(PRESET)
	$(MAKE) test-concurrency

# ESLint and Prettier on the page and the end-to-end flows; the C++ is
# checked against .clang-format when the repository has one.
lint: deps
	cd ui && npm run -s lint
	cd tools/e2e && npm run -s lint
	if [ -f .clang-format ]; then git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format --dry-run -Werror; fi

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

# The page's messages into the bridge and the engine under libFuzzer (clang),
# for FUZZ_SECONDS (default 600). New inputs go to build/fuzz/corpus-bridge;
# the seeds in fuzz/corpus/bridge are read only. The engine's diagnostic
# lines are silenced (-close_fd_mask); findings are still reported.
FUZZ_SECONDS ?= 600
fuzz-bridge:
	cmake --preset fuzz
	cmake --build --preset fuzz --target fuzz_bridge -j $(JOBS)
	mkdir -p build/fuzz/corpus-bridge
	build/fuzz/fuzz/fuzz_bridge -max_total_time=$(FUZZ_SECONDS) -timeout=30 -rss_limit_mb=4096 \
	  -print_final_stats=1 -close_fd_mask=3 build/fuzz/corpus-bridge fuzz/corpus/bridge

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
