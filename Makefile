# The two commands of the README: `make run` and `make test`. Everything else here serves them.
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release
CMAKE_COMMON := -G Ninja -Wno-dev

.PHONY: all deps test run release bench tsan format clean

all: release

deps:
	@scripts/install-deps

# Sanitized (ASan + UBSan) build of everything, then every unit and system test through CTest.
test: deps
	cmake -S . -B $(TEST_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DVORTA_SANITIZE=ON -DVORTA_BENCH=OFF
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS)

release: deps
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVORTA_TESTS=OFF -DVORTA_BENCH=OFF \
	  -DVORTA_WERROR=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Runs the service from the Release build with its configuration and data under var/.
# The configuration is created there on the first run; Ctrl-C stops the service.
run: release
	@mkdir -p var
	$(RELEASE_DIR)/bin/vortad run --config var/vortad.toml --data-location var/data

# Benchmarks in a Release build of their own (build/bench), each program run in turn.
bench: deps
	cmake -S . -B build/bench $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVORTA_TESTS=OFF -DVORTA_BENCH=ON \
	  -DVORTA_WERROR=OFF
	cmake --build build/bench -j $(JOBS)
	@for b in build/bench/bench/*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true

# ThreadSanitizer build of the unit tests, for the concurrent modules.
tsan: deps
	cmake -S . -B build/tsan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DVORTA_TSAN=ON -DVORTA_BENCH=OFF
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && ctest --output-on-failure -j $(JOBS) -E '^system\.'

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build

# libFuzzer runs in a clang build of their own (build/fuzz). Each target replays its seed corpus from
# the tree (read only) and writes new inputs to build/fuzz/corpus-<name>. FUZZ_TIME is in seconds.
FUZZ_DIR := build/fuzz
FUZZ_TIME ?= 60
.PHONY: fuzz fuzz-build fuzz-json fuzz-wire fuzz-envelope
fuzz: fuzz-json fuzz-wire fuzz-envelope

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

# The wire decoder over the domain schema, from the channel envelope down.
fuzz-envelope: fuzz-build
	$(call fuzz_run,wire_envelope_fuzz,envelope,src/wire/fuzz/envelope-corpus)
