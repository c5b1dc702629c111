# The commands a person types. CMake and Ninja do the real work.
#   make run    install what is missing, build, start Pellox
#   make test   install what is missing, build, run every test

JOBS        ?= $(shell nproc)
BUILD       ?= build
ASAN_BUILD  ?= build-asan
TSAN_BUILD  ?= build-tsan
FUZZ_SECONDS ?= 10
# Tests run in a private network namespace so that nothing they send leaves
# this machine; the shared tool when it is beside the checkout, ours otherwise.
# Only root can make a namespace: from another account the step goes through
# sudo, and the commands in the namespace run as that account again, with the
# capabilities that making namespaces and links takes, so that everything the
# tests write stays the user's.
NETNS_TOOL  := $(abspath $(firstword $(wildcard ../shared/tools/netns-run) scripts/netns-run))
NS_CAPS     := +net_admin,+sys_admin,+dac_override
NETNS_RUN   ?= $(if $(filter 0,$(shell id -u)),$(NETNS_TOOL),sudo -E $(NETNS_TOOL) \
  setpriv --reuid=$(shell id -u) --regid=$(shell id -g) --init-groups \
  --inh-caps=$(NS_CAPS) --ambient-caps=$(NS_CAPS) --)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(if $(CI),-DPELLOX_WERROR=ON)
CTEST       = ctest --output-on-failure -j $(JOBS) --timeout 600

.PHONY: all deps need-root build run test plain ui-test asan-build asan tsan fuzz check-format check-layers format bench clean

all: build

deps:
	@scripts/install-deps

# The compiled headers take a tenth off a build on two cores.
build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DPELLOX_PCH=ON $(TEST_SETS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The display first: installing and building take minutes on a fresh machine.
run:
	@if [ -z "$$DISPLAY" ]; then echo "make run: no display (DISPLAY is not set); Pellox needs an X11 session." >&2; exit 1; fi
	@$(MAKE) --no-print-directory build
	@$(BUILD)/pellox

# The tests run in a network namespace of their own, which only root can make:
# say so before a long build rather than after it.
need-root:
	@if [ "$$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then \
		echo "make test: needs root (the tests run in a private network namespace): run it as root, or with sudo" >&2; exit 1; fi

# Every phase runs, whatever the one before it did; then one line says which
# failed. The plain build, the program as it ships, runs the X11 and
# end-to-end tests, driving the program with its test hooks built in
# (build/pellox_with_test_hooks; build/pellox has none); the sanitizer builds
# run the unit tests and the engine's X11 and end-to-end tests.
PHASES := check-format check-layers plain asan tsan fuzz ui-test

test: need-root deps
	@failed=""; \
	for phase in $(PHASES); do \
		$(MAKE) --no-print-directory $$phase || failed="$$failed $$phase"; \
	done; \
	if [ -n "$$failed" ]; then echo "make test: failed:$$failed (of $(PHASES))" >&2; exit 1; fi; \
	echo "make test: every phase passed ($(PHASES))"

plain: TEST_SETS = "-DPELLOX_TEST_SETS=x11;e2e"
plain: build
	$(NETNS_RUN) $(CTEST) --test-dir $(BUILD)

# The page: type check, lint and unit tests; npm ci only when the lock file moved.
ui-test: deps
	@if [ ! -f ui/node_modules/.package-lock.json ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then \
		cd ui && npm ci --no-audit --no-fund; fi
	cd ui && $(NETNS_RUN) npm test

# The unit tests and the engine's X11 and end-to-end tests (not those that
# drive the web engine) under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the fuzz targets, from one clang build (clang compiles this code in half
# GCC's time; the compiled headers take another eighth off).
asan-build: deps
	@CC=clang-16 CXX=clang++-16 cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DPELLOX_SANITIZE=ON -DPELLOX_FUZZ=ON \
	  -DPELLOX_PCH=ON "-DPELLOX_TEST_SETS=unit;x11;e2e" >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

asan: asan-build
	$(NETNS_RUN) $(CTEST) --test-dir $(ASAN_BUILD) -L 'unit|x11|e2e'

# The unit and X11 tests under ThreadSanitizer; tests/tsan.supp says what is
# not ours to report. The build leaves out the desktop-shell and page tests:
# they drive the web engine, whose threads TSan cannot see into. clang, as for
# AddressSanitizer: it builds this set in half GCC's time.
tsan: deps
	@cmake -S . -B $(TSAN_BUILD) $(CMAKE_FLAGS) -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DPELLOX_TSAN=ON -DPELLOX_PCH=ON "-DPELLOX_TEST_SETS=unit;x11" >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp second_deadlock_stack=1" \
	  $(NETNS_RUN) $(CTEST) --test-dir $(TSAN_BUILD) -L 'unit|x11'

fuzz: asan-build
	@$(NETNS_RUN) scripts/run-fuzzers $(ASAN_BUILD)/fuzz $(FUZZ_SECONDS) $(JOBS)

check-format:
	@scripts/check-format

check-layers:
	@scripts/check-layers

format:
	@git ls-files '*.cpp' '*.h' | xargs -r clang-format -i

bench: build
	@scripts/install-deps bench-packages.txt
	@cmake --build $(BUILD) -j $(JOBS) --target benches
	@for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] && $(NETNS_RUN) "$$b"; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
