# The two commands a newcomer needs: `make run` and `make test`.
# `make run` serves the web page on the bundled data and prints its address;
# `make demo` plays the scripted demonstration session.
# `make bench` runs the benchmarks; `make format` applies clang-format.

JOBS     ?= $(shell nproc)
BUILD    := out
SANITIZE := out/sanitize

.PHONY: all deps build build-sanitize run demo test bench format clean

all: build

deps:
	@tools/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(SANITIZE)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DMOLWB_SANITIZE=ON

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

build-sanitize: deps $(SANITIZE)/CMakeCache.txt
	cmake --build $(SANITIZE) -j $(JOBS)

run: build
	$(BUILD)/bin/molwb serve --data data

demo: build
	$(BUILD)/bin/molwb run data/demo.mwb

test: build build-sanitize
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(SANITIZE) && ctest --output-on-failure -j $(JOBS)

bench: build
	@tools/install-deps.sh --bench
	$(BUILD)/bin/request_bench --benchmark_counters_tabular=true
	$(BUILD)/bin/session_bench --benchmark_counters_tabular=true
	/usr/bin/python3 bench/optimize_bench.py $(BUILD)/bin/molwb
	bench/crystal_bench.sh $(BUILD)/bin/molwb
	/usr/bin/python3 bench/cip_vs_rdkit.py $(BUILD)
	bench/module_start_bench.sh $(BUILD)/bin/molwb

format:
	find lib host commands crystal molkit chiral tests bench tools -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
