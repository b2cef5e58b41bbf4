# Front door.  `make demo` shows the program at work on sample data; `make test`
# builds and passes every test, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
JOBS ?= $(shell nproc)
CMAKE ?= cmake
PREFIX ?= /usr/local

.PHONY: all build test test-release test-asan test-tsan demo bench install clean

all: build

build:
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build build -j $(JOBS)

test: test-release test-asan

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

demo: build
	bash scripts/demo.sh build/bin

bench: build
	bash bench/run-all.sh build/bin

install: build
	$(CMAKE) --install build --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-tsan
