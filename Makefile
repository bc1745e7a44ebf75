JOBS ?= $(shell nproc)

.PHONY: run test test-tsan lint setup build-release build-debug fuzz bench

setup:
	@scripts/setup

build-release: setup
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build build/release --target sessalink-desktop -j $(JOBS)

# The sanitizer builds carry line tables only (-g1): enough for every sanitizer report and
# backtrace, at two thirds of the compile time of full debug information.
LINE_TABLES := -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1

build-debug: setup
	cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug $(LINE_TABLES) -DSESSALINK_SANITIZE=ON -DSESSALINK_STRICT=ON
	cmake --build build/debug -j $(JOBS)

run: build-release
	build/release/sessalink-desktop

test: build-debug
	cd build/debug && ctest --output-on-failure -j $(JOBS)

# Every test program under ThreadSanitizer, each test in a process of its own: only the test
# programs are built, into their own folder.
test-tsan: setup
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug $(LINE_TABLES) -DSESSALINK_TSAN=ON
	cmake --build build/tsan -j $(JOBS) --target test_programs
	cd build/tsan && TSAN_OPTIONS="second_deadlock_stack=1 $$TSAN_OPTIONS" ctest --output-on-failure -j $(JOBS)

lint: build-debug
	scripts/format --check
	JOBS=$(JOBS) scripts/tidy build/debug
	JOBS=$(JOBS) scripts/compiles_alone build/debug

bench: setup
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DSESSALINK_TEST_HOOKS=ON
	cmake --build build/bench --target benchmarks -j $(JOBS)

fuzz: setup
	CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DSESSALINK_FUZZ=ON
	cmake --build build/fuzz --target fuzzers -j $(JOBS)
