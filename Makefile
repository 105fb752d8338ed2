# The two set-up commands: `make test` and `make demo`. Both install what they need first.
PRESET ?= dev

.PHONY: deps build test demo format format-check lint clean

deps:
	scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

demo: build
	scripts/demo build/$(PRESET)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Fails when a file is not formatted as .clang-format says.
format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

# clang-tidy with the checks of .clang-tidy over the program and the simulator.
lint: build
	run-clang-tidy -p build/$(PRESET) -quiet '/(src|sim)/'

clean:
	rm -rf build
