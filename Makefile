# The two commands a newcomer needs: `make run` and `make test`.
# `make run` serves the web page on the bundled data and prints its address;
# `make demo` plays the scripted demonstration session.
# `make bench` runs the benchmarks; `make format` applies clang-format and
# `make format-check` (the first step of `make test`) fails on a file it would change.
# `make fuzz` runs every fuzz target for FUZZ_SECONDS (FUZZ_TARGETS=load picks some).

JOBS     ?= $(shell nproc)
BUILD    := out
SANITIZE := out/sanitize
FUZZ     := out/fuzz
FUZZ_SECONDS ?= 300
FUZZ_TARGETS ?= $(patsubst tests/fuzz/fuzz_%.cpp,%,$(wildcard tests/fuzz/fuzz_*.cpp))
# Where `make run` keeps the session, its token and uploads across restarts.
STATE    ?= $(or $(XDG_STATE_HOME),$(HOME)/.local/state)/molwb

.PHONY: all deps build build-sanitize build-fuzz run demo test fuzz bench format format-check clean

all: build

deps:
	@tools/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(SANITIZE)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DMOLWB_SANITIZE=ON

# libFuzzer comes with clang; the fuzz build is clang's, with ASan and UBSan.
$(FUZZ)/CMakeCache.txt:
	CXX=clang++ cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOLWB_FUZZ=ON

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

build-sanitize: deps $(SANITIZE)/CMakeCache.txt
	cmake --build $(SANITIZE) -j $(JOBS)

build-fuzz: deps $(FUZZ)/CMakeCache.txt
	cmake --build $(FUZZ) -j $(JOBS)

run: build
	$(BUILD)/bin/molwb serve --data data --groupdir data/groups --molpath data/crystals \
	  --state-dir "$(STATE)"

demo: build
	$(BUILD)/bin/molwb run data/demo.mwb

# The layout check first; the fuzz targets run a few seconds each here, their seed
# corpus (every input that once found a fault) first.
test: format-check build build-sanitize build-fuzz
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(SANITIZE) && ctest --output-on-failure -j $(JOBS)
	cd $(FUZZ) && ctest --output-on-failure -j $(JOBS)

fuzz: build-fuzz
	@for t in $(FUZZ_TARGETS); do \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  MOLWB_FUZZ_ARTIFACTS=$(FUZZ)/artifacts \
	    tests/fuzz/run_fuzz.sh $(FUZZ)/bin/fuzz_$$t tests/fuzz/corpus/$$t $(FUZZ_SECONDS) || exit 1; \
	done

bench: build
	@tools/install-deps.sh --bench
	$(BUILD)/bin/request_bench --benchmark_counters_tabular=true
	$(BUILD)/bin/session_bench --benchmark_counters_tabular=true
	$(BUILD)/bin/history_bench
	$(BUILD)/bin/molstore_bench --benchmark_counters_tabular=true
	/usr/bin/python3 bench/optimize_bench.py $(BUILD)/bin/molwb
	/usr/bin/python3 bench/optimize_bench.py $(BUILD)/bin/molwb tests/fixtures/optimize
	/usr/bin/python3 bench/fill_bench.py $(BUILD)/bin/molwb
	bench/crystal_bench.sh $(BUILD)/bin/molwb
	bench/supercell_bench.sh $(BUILD)/bin/molwb
	/usr/bin/python3 bench/cip_vs_rdkit.py $(BUILD)
	bench/module_start_bench.sh $(BUILD)/bin/molwb
	/usr/bin/python3 bench/batch_bench.py $(BUILD)
	node bench/web_latency.mjs $(BUILD)/bin/molwb
	tests/web/setup.sh $(BUILD)/web-tests
	node bench/web_view.mjs $(BUILD)/bin/molwb $(BUILD)/web-tests/node_modules

# Every C++ source of the tree, whichever folder it is in (build trees and node
# packages aside), in the style of the root .clang-format.
SOURCES = find . \( -path ./out -o -path ./build -o -path ./.git -o -name node_modules \) -prune \
	-o \( -name '*.cpp' -o -name '*.h' \) -print

format:
	$(SOURCES) | xargs clang-format -i --style=file

format-check: deps
	$(SOURCES) | xargs clang-format --dry-run -Werror --style=file

clean:
	rm -rf $(BUILD)
