# The two everyday commands: `make run` builds the engine and starts it on its
# defaults, `make test` builds everything and runs every test. `make programs`
# builds the three programs (the engine and the two clients).
.PHONY: setup setup-programs build engine programs run test test-sanitize fuzz bench clean

JOBS ?= $(shell nproc)
# Seconds each fuzz harness runs under `make fuzz`; FUZZ_ONLY picks harnesses
# by a regex on their names.
FUZZ_SECONDS ?= 60
FUZZ_ONLY ?=
# Let clean clones in other folders (CI) hit the same compiler cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

setup:
	@scripts/setup

# The packages the programs need, not those only tests use.
setup-programs:
	@scripts/setup --programs

build/default/build.ninja: CMakeLists.txt CMakePresets.json
	@cmake --preset default >/dev/null

# Every target: the programs, their tests, the fuzz harnesses and benchmarks.
build: setup build/default/build.ninja
	@cmake --build --preset default -j $(JOBS)

# Only what `make run` needs: the engine, without the clients, the tests,
# the fuzz harnesses and the benchmarks.
engine: setup-programs build/default/build.ninja
	@cmake --build --preset default -j $(JOBS) --target vumo-engine

# The engine and the two clients.
programs: setup-programs build/default/build.ninja
	@cmake --build --preset default -j $(JOBS) --target vumo-engine vumo-cli vumo-gui

run: engine
	build/default/bin/vumo-engine

test: build
	ctest --preset default -j $(JOBS)

test-sanitize: setup
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# The fuzz harnesses under clang with libFuzzer, ASan and UBSan, each run for
# FUZZ_SECONDS on a working copy of its corpus.
fuzz: setup
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@cmake/run_fuzzers.sh build/fuzz $(FUZZ_SECONDS) '$(FUZZ_ONLY)'

bench: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

clean:
	rm -rf build
