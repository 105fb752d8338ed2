# The two set-up commands: `make test` and `make demo`. Both install what they need first.
PRESET ?= dev

.PHONY: deps build test demo format format-check check-layers lint clean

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

clean:
	rm -rf build
