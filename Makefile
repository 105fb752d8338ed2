# The two set-up commands: `make test` and `make demo`. Both install what they need first.
PRESET ?= dev

.PHONY: deps build test demo install package format format-check check-layers lint clean \
	fuzz-build fuzz fuzz-smoke fuzz-coverage

deps:
	scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

# Every test, after the format and layering checks (CI runs this).
test: build format-check check-layers
	ctest --preset $(PRESET)

demo: build
	scripts/demo build/$(PRESET)

# Installs the programs, shipped files, manual pages, completion and desktop entry
# below PREFIX (default /usr/local), e.g. make install PREFIX=$$HOME/.local
PREFIX ?= /usr/local
install: build
	cmake --install build/$(PRESET) --prefix $(PREFIX)

# The Debian package (ostrel-upgrade-tool_<version>-1_<arch>.deb) in build/release, built
# from the release preset whatever PRESET is: what is shipped is optimised, without the
# debug build's checks.
package: deps
	cmake --preset release
	cmake --build --preset release
	cd build/release && cpack -G DEB

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Fails when a file is not formatted as .clang-format says.
format-check: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

# No include reaches into a higher layer.
check-layers: deps
	scripts/check-layers

# clang-tidy with the checks of .clang-tidy over the program and the simulator.
lint: build
	run-clang-tidy -p build/$(PRESET) -quiet '^$(CURDIR)/(src|sim)/'

# The libFuzzer targets of fuzz/ (clang, the fuzz preset): each runs FUZZ_SECONDS, FUZZ_JOBS
# at a time, and the table shows its executions and the coverage it found. fuzz-smoke
# replays every seed and regression, then fuzzes each target 10 s (CI runs it).
# fuzz-coverage replays them in a coverage build and reports each target's line coverage.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
fuzz-build: deps
	cmake --preset fuzz
	cmake --build --preset fuzz

fuzz: fuzz-build
	fuzz/run-fuzzers --seconds $(FUZZ_SECONDS) --jobs $(FUZZ_JOBS) build/fuzz

fuzz-smoke: fuzz-build
	fuzz/run-fuzzers --replay --seconds 10 --jobs $(FUZZ_JOBS) build/fuzz

fuzz-coverage: deps
	cmake --preset fuzz-coverage
	cmake --build --preset fuzz-coverage
	fuzz/run-fuzzers --coverage build/fuzz-coverage --grown build/fuzz

clean:
	rm -rf build
