# Kestrel: one entry point for building, testing and running.
#   make run    install what is missing, build, open the window
#   make test   install what is missing, build, lint, run every test suite
#   make lint   the house rules: ESLint and Prettier on the page (with
#               bench/page and src/shell/bridge-runtime.js) and the end-to-end
#               flows, clang-format on the C++ (make format applies them)
#   make bench  benchmarks (release build), figures printed
#   make demo   offline demo against the fake Gemini server
#   make fuzz   every fuzz target for FUZZ_SECONDS each (default 600)
#   make package  the Debian package (release preset) in build/release/package
#   make test-windows  the 64-bit Windows build (MinGW-w64) of the engine, store
#               and Gemini client, its suites and the headless driver under Wine

SHELL := /bin/bash
JOBS ?= $(shell nproc)
PRESET ?= dev

.PHONY: deps build package lint format test test-windows test-concurrency test-sanitizers run bench demo e2e e2e-stress fuzz fuzz-build fuzz-bridge fuzz-sse test-asan clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build lint
	bash scripts/run-tests.sh $(PRESET)
	$(MAKE) test-concurrency

# The windows preset's suites and the headless conversation under Wine,
# against the Linux-built fake Gemini server (see docs/windows.md).
test-windows: deps
	JOBS=$(JOBS) bash scripts/test-windows.sh

package: deps
	bash scripts/package.sh

# ESLint and Prettier on the page (ui/package.json's lint also reaches
# bench/page, which it type-checks, and the shell's injected runtime) and the
# end-to-end flows; the C++ is
# checked against .clang-format (vendored code in third_party/ is left as it comes).
lint: deps
	cd ui && npm run -s lint
	cd tools/e2e && npm run -s lint
	git ls-files -z '*.h' '*.cpp' ':!third_party' | xargs -0 clang-format --dry-run -Werror

# Applies the house layout: Prettier on the page and the flows, clang-format
# on the C++.
format: deps
	cd ui && npm run -s format
	cd tools/e2e && npm run -s format
	git ls-files -z '*.h' '*.cpp' ':!third_party' | xargs -0 clang-format -i

# The store's and the engine's cases about threads (the CTest label
# "concurrency", set where the suites are discovered) again under
# ThreadSanitizer.
test-concurrency: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target store_tests engine_tests
	bash scripts/with-test-session.sh ctest --preset tsan -L '^concurrency$$'

# The sanitizer presets: address/undefined and thread.
test-sanitizers: deps
	for p in asan tsan; do \
	  cmake --preset $$p && cmake --build --preset $$p -j $(JOBS) && \
	  bash scripts/run-tests.sh $$p || exit 1; \
	done

# The libFuzzer targets (clang), each for FUZZ_SECONDS (default 600): the
# page's messages into the bridge and the engine, and the SSE stream parser.
# New inputs go to build/fuzz/corpus-<name>; the seeds in fuzz/corpus are read
# only. The engine's diagnostic lines are silenced (-close_fd_mask); findings
# are still reported.
FUZZ_SECONDS ?= 600
FUZZ_FLAGS = -max_total_time=$(FUZZ_SECONDS) -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 -close_fd_mask=3
fuzz: fuzz-bridge fuzz-sse

fuzz-build: deps
	cmake --preset fuzz
	cmake --build --preset fuzz --target fuzz_bridge fuzz_sse_stream -j $(JOBS)

fuzz-bridge: fuzz-build
	mkdir -p build/fuzz/corpus-bridge
	build/fuzz/fuzz/fuzz_bridge $(FUZZ_FLAGS) build/fuzz/corpus-bridge fuzz/corpus/bridge

fuzz-sse: fuzz-build
	mkdir -p build/fuzz/corpus-sse
	build/fuzz/fuzz/fuzz_sse_stream $(FUZZ_FLAGS) build/fuzz/corpus-sse fuzz/corpus/sse_stream

# The C++ suites under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	bash scripts/run-tests.sh asan

run: deps
	bash scripts/run.sh

bench: deps
	bash scripts/bench.sh

demo: deps
	bash scripts/demo.sh

e2e: deps
	bash scripts/e2e.sh

# The flows (E2E_STRESS_RUNS times, default 3), the dated flows around
# midnight, the shell tests under ASan and the TSan selection, all beside a
# CPU and memory load (stress-ng): run it whenever the window, the page or
# tools/e2e change.
e2e-stress: deps
	bash scripts/e2e-stress.sh

clean:
	rm -rf build
