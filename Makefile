# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
XVFB := $(if $(DISPLAY),,xvfb-run -a -s "-screen 0 1920x1080x24")

.PHONY: run test build deps configure clean demo fuzz fuzz-check tsan bench

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The demo show is made once, in the build folder.
demo: build
	scripts/make-demo-media $(BUILD_DIR)

run: demo
	$(BUILD_DIR)/app/kavio $(BUILD_DIR)/demo/Demo.kavio2

test: build
	cd $(BUILD_DIR) && $(XVFB) ctest --output-on-failure -j $(JOBS) --timeout 600

clean:
	rm -rf $(BUILD_DIR)

# Not one of the two main commands: builds the libFuzzer targets with clang in its own folder and
# runs each for FUZZ_TIME seconds (see fuzz/README.md).
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_TIME ?= 60
FUZZ_TARGETS ?=

fuzz:
	@scripts/install-deps fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja -DKAVIO_BUILD_FUZZERS=ON -DKAVIO_BUILD_TESTS=OFF
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzzers
	fuzz/run-fuzzers $(FUZZ_BUILD_DIR) $(FUZZ_TIME) $(FUZZ_TARGETS)

# What CI runs besides `make test`, whose build is GCC's: the fuzzing build with clang (ccache
# keeps it quick), each target run once over its seeds and stored inputs, so neither clang nor the
# sanitizers can break it unnoticed.
fuzz-check:
	$(MAKE) fuzz FUZZ_RUNS=0

# Not one of the two main commands, nor part of `make test`: configures a ThreadSanitizer build in
# its own folder, where scripts/run-tsan builds the threaded suites and runs them, one suite after
# the other; fails on any race report (see README).
TSAN_BUILD_DIR ?= build-tsan
TSAN_SUITES ?= foundation support media mediaplayer transcoder image caption controller cue clock gpu rendering \
  outputs syphon audio midi ndi artnet atem switcher remote netlink hyperdeck osc sources views inspector shell endtoend
TSAN_JOBS ?= 3

tsan: deps
	cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DKAVIO_TSAN=ON
	TSAN_JOBS=$(TSAN_JOBS) TSAN_BUILD_JOBS=$(JOBS) $(XVFB) scripts/run-tsan $(TSAN_BUILD_DIR) $(TSAN_SUITES)

# Not one of the two main commands, nor part of `make test` (whose build has no benchmarks):
# configures a build with the benchmarks in its own folder, builds them (and what they use) and
# runs every benchmark with its defaults, each on an X server of its own;
# BENCHES="rendering_bench outputs_bench" runs only those (see README).
BENCH_BUILD_DIR ?= build-bench
BENCHES ?=

bench: deps
	cmake -S . -B $(BENCH_BUILD_DIR) -G Ninja -DKAVIO_BUILD_BENCH=ON
	cmake --build $(BENCH_BUILD_DIR) -j $(JOBS) --target bench/all
	scripts/run-benchmarks $(BENCH_BUILD_DIR) $(BENCHES)
