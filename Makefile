# Front door.  `make demo` shows the program at work on sample data; `make test`
# checks the layers, the formatting and the shell scripts, builds and passes
# every test, then again under AddressSanitizer and UndefinedBehaviorSanitizer
# and under ThreadSanitizer, then runs each fuzz target for a short time.
# `make check` is the everyday part of it: the three checks and the release
# tests, a few minutes.  Every target that builds first installs what the
# machine lacks (scripts/deps.sh).
# Processors for the builds and the test runs: make's own -j N where given
# (`make -j3 test`), else all of them.  Make itself runs one target at a
# time (.NOTPARALLEL): the suites must not run side by side, and the jobs go
# to the builds and ctest inside each target.  JOBS=N overrides both.
JOBS ?= $(or $(lastword $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS)))),$(shell nproc))
.NOTPARALLEL:
# Under a sanitizer a test holds several times its plain memory.  The
# encoder's tests, the heaviest (one holds over 10 GiB under ThreadSanitizer),
# run alone (tests/CMakeLists.txt); the others as many at a time as the memory
# free at the start allows at 6 GiB each (room for what else the machine runs
# meanwhile), at least one and at most JOBS.  With more, a machine without
# swap kills them.
SANITIZER_JOBS ?= $(shell awk -v Jobs=$(JOBS) '/^MemAvailable:/ { N = int($$2 / 6291456); print (N < 1 ? 1 : (N > Jobs ? Jobs : N)) }' /proc/meminfo)
CMAKE ?= cmake
PREFIX ?= /usr/local
# Seconds per fuzz target: short in the test suite, long for `make fuzz`.
FUZZ_SECONDS ?= 45
FUZZ_LONG_SECONDS ?= 1800
# Executions per target in a campaign (`make campaign`, on an idle machine),
# and its targets (all of them when empty).
FUZZ_EXECUTIONS ?= 10000000
FUZZ_TARGETS ?=
# Warnings stop the test builds, whose compiler is the one CI knows; a plain
# build only shows them.
WERROR ?= OFF

.PHONY: all deps build build-fuzz check test test-release test-asan test-tsan test-fuzz check-layers check-format \
	check-scripts fuzz campaign demo bench coverage install clean

all: build

deps:
	@bash scripts/deps.sh

build: deps
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release -DZERIDEZ_WERROR=$(WERROR)
	$(CMAKE) --build build -j $(JOBS)

check: check-layers check-format check-scripts test-release
test: check-layers check-format check-scripts test-release test-asan test-tsan test-fuzz
check test test-release: WERROR = ON

check-layers:
	bash scripts/check-layers.sh

check-format: deps
	find src tests bench -name '*.cpp' -o -name '*.h' | sort | xargs clang-format --dry-run -Werror

# Every shell script of the tree, with the settings of .shellcheckrc.
check-scripts: deps
	find scripts bench tests -name '*.sh' | sort | xargs shellcheck

test-release: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-asan: deps
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZERIDEZ_SANITIZE=ON -DZERIDEZ_WERROR=ON
	$(CMAKE) --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(SANITIZER_JOBS)

test-tsan: deps
	$(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZERIDEZ_TSAN=ON -DZERIDEZ_WERROR=ON
	$(CMAKE) --build build-tsan -j $(JOBS)
	ctest --test-dir build-tsan --output-on-failure -j $(SANITIZER_JOBS)

build-fuzz: deps
	CXX=clang++ $(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZERIDEZ_FUZZ=ON -DZERIDEZ_SANITIZE=ON -DZERIDEZ_TESTS=OFF -DZERIDEZ_WERROR=ON
	$(CMAKE) --build build-fuzz -j $(JOBS)

test-fuzz: build-fuzz
	bash tests/fuzz/run.sh build-fuzz/bin $(FUZZ_SECONDS)

fuzz: build-fuzz
	bash tests/fuzz/run.sh build-fuzz/bin $(FUZZ_LONG_SECONDS)

campaign: build-fuzz
	bash tests/fuzz/campaign.sh build-fuzz/bin $(FUZZ_EXECUTIONS) $(JOBS) $(FUZZ_TARGETS)

# The sample run, then every command the README marks as checked.
demo: build
	bash scripts/demo.sh build/bin
	bash scripts/check-readme.sh build

bench: build
	bash bench/run-all.sh build/bin

# Line and branch coverage of src/ by the tests and the fuzz seeds and
# regressions, with clang's coverage (build-coverage/); not part of `make test`.
coverage:
	@bash scripts/deps.sh coverage
	JOBS=$(JOBS) bash scripts/coverage.sh

# zeridez e reads only the database beside it: zeridez-db add needs write
# access there, zeridez-db pack none.
install: build
	$(CMAKE) --install build --prefix $(PREFIX)
	@echo "zeridez: the database is $(PREFIX)/lib/zeridez/zelk_data; zeridez-db add writes it, zeridez-db pack FILE needs no access to it"

clean:
	rm -rf build build-asan build-tsan build-fuzz build-coverage
