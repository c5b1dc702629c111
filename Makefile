# The commands a person types. CMake and Ninja do the real work.
#   make run    install what is missing, build, start Pellox
#   make test   install what is missing, build, run every test

JOBS        ?= $(shell nproc)
BUILD       ?= build
ASAN_BUILD  ?= build-asan
FUZZ_BUILD  ?= build-fuzz
FUZZ_SECONDS ?= 20
# Tests run in a private network namespace so that nothing they send leaves
# this machine; the shared tool when it is beside the checkout, ours otherwise.
NETNS_RUN   ?= $(abspath $(firstword $(wildcard ../shared/tools/netns-run) scripts/netns-run))
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(if $(CI),-DPELLOX_WERROR=ON)
CTEST       = ctest --output-on-failure -j $(JOBS) --timeout 600

.PHONY: all deps build run test unit-asan fuzz check-format check-layers format bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ]; then echo "make run: no display (DISPLAY is not set); Pellox needs an X11 session." >&2; exit 1; fi
	@$(BUILD)/pellox

test: build check-format check-layers
	$(NETNS_RUN) $(CTEST) --test-dir $(BUILD)
	@$(MAKE) --no-print-directory unit-asan
	@$(MAKE) --no-print-directory fuzz

unit-asan: deps
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DPELLOX_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(NETNS_RUN) $(CTEST) --test-dir $(ASAN_BUILD) -L unit

fuzz: deps
	@CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLOX_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@scripts/run-fuzzers $(FUZZ_BUILD)/fuzz $(FUZZ_SECONDS)

check-format:
	@scripts/check-format

check-layers:
	@scripts/check-layers

format:
	@git ls-files '*.cpp' '*.h' | xargs -r clang-format -i

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] && $(NETNS_RUN) "$$b"; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
