# The two commands a fresh Debian machine needs: `make run` and `make test`.
# Every target installs the missing Debian packages first.
JOBS ?= $(shell nproc)
# Screen tests spend part of their time waiting on the loopback service and the virtual clock:
# twice as many tests as processors keep the processors busy (a third less time on two cores).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
GEN := -G Ninja
CMAKE_COMMON := -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
FUZZ_SECONDS ?= 30
BENCH ?=

.PHONY: deps test run tsan bench fuzz fuzz-clang format clean build-run build-tsan build-bench build-fuzz build-fuzz-clang

deps:
	@scripts/install-deps

build/asan/build.ninja: | deps
	cmake -S . -B build/asan $(GEN) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=address

# A test that fails is run once more and named at the end (scripts/run-tests): passing only on a
# second try is a fault to mend, not noise. A second failure fails the run.
test: deps build/asan/build.ninja
	cmake --build build/asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		scripts/run-tests build/asan $(TEST_JOBS) --timeout 300

# The build-* targets only build a tree, without running anything.
build-run: deps
	cmake -S . -B build/run $(GEN) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_TESTS=OFF
	cmake --build build/run -j $(JOBS)

run: build-run
	scripts/run-app build/run

build-tsan: deps
	cmake -S . -B build/tsan $(GEN) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=thread
	cmake --build build/tsan -j $(JOBS)

tsan: build-tsan
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1:suppressions=$(CURDIR)/Tests/tsan.supp ctest --output-on-failure -j $(JOBS) --timeout 600 -L tsan

build-bench: deps
	cmake -S . -B build/bench $(GEN) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=OFF -DTARVO_BENCH=ON
	cmake --build build/bench -j $(JOBS)

bench: build-bench
	scripts/run-bench build/bench $(BENCH)

# The fuzz targets of the test tree, whose functions can be made to count their calls: one build
# serves the tests and the fuzzing (after `make test`, nothing is compiled again). Each target gets
# its corpus, then FUZZ_SECONDS of mutations guided by the calls they make (Tests/Fuzz/FuzzReplay.cpp).
build-fuzz: deps build/asan/build.ninja
	cmake --build build/asan -j $(JOBS) --target fuzzers

fuzz: build-fuzz
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		scripts/run-fuzz build/asan $(FUZZ_SECONDS)

# The same targets under libFuzzer, in a tree of their own built by clang (its comparison tracing
# and value profiles reach deeper in a long run), and a second compiler's view of the sources.
build-fuzz-clang: deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(GEN) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS) --target fuzzers

fuzz-clang: build-fuzz-clang
	scripts/run-fuzz build/fuzz $(FUZZ_SECONDS)

format:
	@git ls-files '*.h' '*.cpp' | xargs -r clang-format -i

clean:
	rm -rf build
