# The two everyday commands: `make run` starts the engine on its defaults,
# `make test` builds everything and runs every test.
.PHONY: setup build run test test-sanitize bench clean

JOBS ?= $(shell nproc)
# Let clean clones in other folders (CI) hit the same compiler cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

setup:
	@scripts/setup

build/default/build.ninja: CMakeLists.txt CMakePresets.json
	@cmake --preset default >/dev/null

build: setup build/default/build.ninja
	@cmake --build --preset default -j $(JOBS)

run: build
	build/default/bin/vumo-engine

test: build
	ctest --preset default -j $(JOBS)

test-sanitize: setup
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

bench: setup
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

clean:
	rm -rf build
