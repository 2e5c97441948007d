# Set-up and everyday commands. `make run` and `make test` work on a fresh
# Debian 12 machine: they install what is missing, then build.
BUILD      ?= build
FUZZ_BUILD ?= build-fuzz
COVERAGE_BUILD ?= build-fuzz-cov
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 60
SAMPLE     ?= data/samples/sample.md
# Extra CMake settings, e.g. -DQUENZA_BENCH=OFF -DQUENZA_DEBUG_INFO=OFF
CONFIGURE_FLAGS ?=
# Extra CTest settings, e.g. -R fennick
CTEST_FLAGS ?=

.PHONY: all deps configure build run serve test bench fuzz fuzz-coverage clean

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CONFIGURE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The main job: render the bundled sample with the most complete program
# built so far, in the terminal, and as a PDF through the print path.
run: build
	@if [ -x $(BUILD)/bin/tavrin ]; then $(BUILD)/bin/tavrin $(SAMPLE); \
	elif [ -x $(BUILD)/bin/ombrel ]; then $(BUILD)/bin/ombrel $(SAMPLE); \
	else $(BUILD)/bin/sorrel-dump --gfm < $(SAMPLE); fi
	@if [ -x $(BUILD)/bin/print-pdf ]; then \
	  $(BUILD)/bin/print-pdf $(SAMPLE) $(BUILD)/sample.pdf && \
	  echo "PDF written to $(abspath $(BUILD))/sample.pdf"; fi

# The web service with its playground on http://localhost:3000 (PORT and
# the QUENZA_WEB_* variables change its settings).
serve: build
	$(BUILD)/bin/quenza-web --port $${PORT:-3000}

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

bench: build
	@scripts/run-benchmarks $(BUILD)

# Builds every libFuzzer target with clang and runs each for FUZZ_SECONDS.
# One target: make fuzz FUZZ_TARGETS=fuzz_sorrel
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DQUENZA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The same targets built with source-based coverage, each run for
# FUZZ_SECONDS; what they reached of our sources goes to
# $(COVERAGE_BUILD)/coverage/<target>.txt and <target>.lines.txt.
COVERAGE_FLAGS = -fprofile-instr-generate -fcoverage-mapping
fuzz-coverage: deps
	CC=clang CXX=clang++ cmake -S . -B $(COVERAGE_BUILD) -G Ninja -DQUENZA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_FLAGS="$(COVERAGE_FLAGS)" -DCMAKE_CXX_FLAGS="$(COVERAGE_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate
	cmake --build $(COVERAGE_BUILD) -j $(JOBS)
	@scripts/fuzz-coverage $(COVERAGE_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(COVERAGE_BUILD)
