# Front door.  `make demo` shows the program at work on sample data; `make test`
# builds and passes every test, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs each fuzz target for a short time.
JOBS ?= $(shell nproc)
CMAKE ?= cmake
PREFIX ?= /usr/local
# Seconds per fuzz target: short in the test suite, long for `make fuzz`.
FUZZ_SECONDS ?= 45
FUZZ_LONG_SECONDS ?= 1800

.PHONY: all build build-fuzz test test-release test-asan test-tsan test-fuzz fuzz demo bench install clean

all: build

build:
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build build -j $(JOBS)

test: test-release test-asan test-fuzz

test-release: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-asan:
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZERIDEZ_SANITIZE=ON
	$(CMAKE) --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

test-tsan:
	$(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZERIDEZ_TSAN=ON
	$(CMAKE) --build build-tsan -j $(JOBS)
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

build-fuzz:
	CXX=clang++ $(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZERIDEZ_FUZZ=ON -DZERIDEZ_SANITIZE=ON -DZERIDEZ_TESTS=OFF
	$(CMAKE) --build build-fuzz -j $(JOBS)

test-fuzz: build-fuzz
	bash tests/fuzz/run.sh build-fuzz/bin $(FUZZ_SECONDS)

fuzz: build-fuzz
	bash tests/fuzz/run.sh build-fuzz/bin $(FUZZ_LONG_SECONDS)

demo: build
	bash scripts/demo.sh build/bin

bench: build
	bash bench/run-all.sh build/bin

install: build
	$(CMAKE) --install build --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-tsan build-fuzz
