# The two commands of the README: `make run` and `make test`. Everything else here serves them.
JOBS ?= $(shell nproc)
# A test that fails is run again, at most twice, and the run says so: system tests start real peers (cupsd,
# avahi, D-Bus) whose start-up on a loaded machine is not ours to control. A fault that fails every time still
# fails the run.
CTEST_FLAGS := --output-on-failure --no-tests=error --repeat until-pass:3 -j $(JOBS)
TEST_DIR := build/test
TSAN_DIR := build/tsan
RELEASE_DIR := build/release
CMAKE_COMMON := -G Ninja -Wno-dev

.PHONY: all deps test run run-service release install uninstall bench tsan format clean

all: release

deps:
	@scripts/install-deps

# ThreadSanitizer build and run of the unit tests of the concurrent modules (those declared CONCURRENT), with the
# suppressions of the tool's known false reports (tests/tsan.supp).
define tsan_run
	cmake -S . -B $(TSAN_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DVORTA_TSAN=ON -DVORTA_BENCH=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS) --target concurrent_tests
	cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest $(CTEST_FLAGS)
endef

# Sanitized (ASan + UBSan) build of everything, then every unit and system test through CTest; then the
# concurrent modules' unit tests again under ThreadSanitizer. The Release programs are built first: GCC warns
# at -O2 of things -O0 does not see, and CI treats both as errors.
# The sanitized build compiles with clang, in a bit more than half GCC's time at -O0 with the sanitizers
# (docs/build-cost.md); Release and the ThreadSanitizer run stay with GCC, so both compilers' warnings count
# and GCC's code runs the concurrent modules' tests.
TEST_COMPILERS := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# A test build configured with another compiler is made afresh: CMake would drop the options given here with
# the cache it throws away.
test: deps release
	@if [ -f $(TEST_DIR)/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' $(TEST_DIR)/CMakeCache.txt; \
	  then rm -rf $(TEST_DIR); fi
	cmake -S . -B $(TEST_DIR) $(CMAKE_COMMON) $(TEST_COMPILERS) -DCMAKE_BUILD_TYPE=Debug -DVORTA_SANITIZE=ON \
	  -DVORTA_BENCH=OFF
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest $(CTEST_FLAGS)
	$(tsan_run)

# Warnings are errors where CMake's default says so (the CI variable is set), as in the test build.
release: deps
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVORTA_TESTS=OFF -DVORTA_BENCH=OFF \
	  $(RELEASE_CONFIG)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The Release build installed under PREFIX, staged under DESTDIR when given: every install rule of the tree
# (the programs, launchctl, the polkit action, the CUPS backend, the desktop entry and its icons), through CMake's
# own install. The build is configured with the prefix, since the polkit action and the desktop entry name the
# installed app. `make uninstall` removes every file the last `make install` wrote (the build's install
# manifest), under the same DESTDIR.
PREFIX ?= /usr/local
install: RELEASE_CONFIG = -DCMAKE_INSTALL_PREFIX=$(PREFIX)
install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_DIR)

uninstall:
	DESTDIR="$(DESTDIR)" cmake -DMANIFEST=$(CURDIR)/$(RELEASE_DIR)/install_manifest.txt -P cmake/VortaUninstall.cmake

# The whole print road on this machine, everything it keeps under var/ (scripts/local_road.py): a private
# cupsd, an IPP Everywhere printer keeping what it prints in var/printed/, a local organisation, the service
# registered with it, and the app signed in; it prints the queue and the lp command, and Ctrl-C stops it all.
# It runs as root (through sudo when needed), as the service must. BIN_DIR names programs built elsewhere (the
# system tests' build), and then nothing is built here; the ports are the service's web port, cupsd's and the
# printer's.
VAR_DIR ?= var
BIN_DIR ?= $(RELEASE_DIR)/bin
WEB_PORT ?= 7311
CUPS_PORT ?= 7631
PRINTER_PORT ?= 7632
SCRIPTS := $(dir $(abspath $(firstword $(MAKEFILE_LIST))))scripts
run: $(if $(filter $(RELEASE_DIR)/bin,$(BIN_DIR)),release)
	@$(SCRIPTS)/local_road.py --var $(VAR_DIR) --bin $(BIN_DIR) --web-port $(WEB_PORT) --cups-port $(CUPS_PORT) \
	  --printer-port $(PRINTER_PORT)

# The bare service on a configuration of its own: the first run makes it with the program's own offline
# registration, which contacts nobody and saves the data location var/data as an absolute path, so that
# `vortad run --config var/vortad.toml` alone then finds the same data; edit or replace var/vortad.toml (or
# register it with a real organisation) to connect it. The system tests run this target with VAR_DIR and
# VORTAD of their own.
VORTAD ?= $(BIN_DIR)/vortad
run-service: $(if $(filter $(RELEASE_DIR)/bin/vortad,$(VORTAD)),release)
	@mkdir -p $(VAR_DIR)
	@test -f $(VAR_DIR)/vortad.toml || \
	  $(VORTAD) register --offline --config $(VAR_DIR)/vortad.toml --data-location $(VAR_DIR)/data
	$(VORTAD) run --config $(VAR_DIR)/vortad.toml

# Benchmarks in a Release build of their own (build/bench), each program run in turn.
bench: deps
	cmake -S . -B build/bench $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVORTA_TESTS=OFF -DVORTA_BENCH=ON \
	  -DVORTA_WERROR=OFF
	cmake --build build/bench -j $(JOBS)
	@# Each program's output, Google Benchmark's JSON of its rows and its exit status, kept for the table at the end.
	@# Run as root, each runs with the render account (and the tests' users) in a private copy of the user database,
	@# as the system tests do: the render children and the service's render as it. Each has a temporary folder of
	@# its own under /tmp (TMPDIR), removed after it, whatever it left there, and the table notes what it left.
	@# Only the programs: the folder holds the bench folders' build files too.
	@rm -rf build/bench/results && mkdir -p build/bench/results
	@for b in build/bench/bench/*; do [ -f "$$b" ] && [ -x "$$b" ] || continue; n=$$(basename "$$b"); \
	  echo "== $$b"; t=$$(mktemp -d /tmp/vorta-bench-XXXXXX) && chmod 755 "$$t" || exit 1; \
	  { TMPDIR=$$t BENCHMARK_OUT=build/bench/results/$$n.json BENCHMARK_OUT_FORMAT=json \
	    /usr/bin/python3 tests/private_accounts.py "$$b" 2>&1; echo $$? > build/bench/results/$$n.status; } \
	    | tee build/bench/results/$$n.txt; \
	  ls -A "$$t" > build/bench/results/$$n.left; rm -rf "$$t"; done; true
	@/usr/bin/python3 bench/summary.py build/bench/results

# The ThreadSanitizer part of `make test` alone.
tsan: deps
	$(tsan_run)

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build

# libFuzzer runs in a clang build of their own (build/fuzz). Each target replays its seed corpus from
# the tree (read only) and writes new inputs to build/fuzz/corpus-<name>. FUZZ_TIME is in seconds. The
# sanitized test build builds the same programs with the same sanitizers, and `make test` runs each once over its
# seeds (the CTest tests fuzz.<target>), so that none stops building unnoticed.
FUZZ_DIR := build/fuzz
FUZZ_TIME ?= 60
.PHONY: fuzz fuzz-build fuzz-json fuzz-wire fuzz-envelope fuzz-ipp fuzz-frames
fuzz: fuzz-json fuzz-wire fuzz-envelope fuzz-ipp fuzz-frames

fuzz-build: deps
	cmake -S . -B $(FUZZ_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DVORTA_FUZZ=ON -DVORTA_TESTS=OFF -DVORTA_BENCH=OFF

# $(call fuzz_run,<target>,<corpus name>,<seed folder>)
define fuzz_run
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(1)
	@mkdir -p $(FUZZ_DIR)/corpus-$(2)
	$(FUZZ_DIR)/bin/$(1) -max_total_time=$(FUZZ_TIME) $(FUZZ_DIR)/corpus-$(2) $(3)
endef

# The JSON configuration readers.
fuzz-json: fuzz-build
	$(call fuzz_run,fuzz_json,json,src/domain/json/corpus)

# The wire decoder, over the rule tests' schema.
fuzz-wire: fuzz-build
	$(call fuzz_run,wire_fuzz,wire,src/wire/fuzz/corpus)

# The IPP message decoder (job delivery and the print intake).
fuzz-ipp: fuzz-build
	$(call fuzz_run,jaskar_ipp_fuzz,ipp,src/jaskar/ipp/fuzz/corpus)

# The wire decoder over the domain schema, from the channel envelope down.
fuzz-envelope: fuzz-build
	$(call fuzz_run,wire_envelope_fuzz,envelope,src/wire/fuzz/envelope-corpus)

# The server channel's frame reader: byte streams split into frames, each decoded and re-encoded.
fuzz-frames: fuzz-build
	$(call fuzz_run,zepchannel_frame_fuzz,frames,src/zepchannel/fuzz/corpus)
