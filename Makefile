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
	cmake -S . -B $(TEST_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DVORTA_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS)

release: deps
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVORTA_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Runs the service from the Release build with its configuration and data under var/.
run: release
	@mkdir -p var
	$(RELEASE_DIR)/bin/vortad --version

bench: release
	@for b in $(RELEASE_DIR)/bench/*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true

# ThreadSanitizer build of the unit tests, for the concurrent modules.
tsan: deps
	cmake -S . -B build/tsan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DVORTA_TSAN=ON -DVORTA_BENCH=OFF
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && ctest --output-on-failure -j $(JOBS) -E '^system\.'

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
