# Front door of the suite.
#   make                 build every program into build/bin/
#   make run             build, then start ostrel in this terminal (PROGRAM=name for another)
#   make test            install what the tests need, build with sanitizers, run every test
#   make bench           run the benchmark scripts (figures on standard output)
#   make install         programs, manual pages and sample files under $(DESTDIR)$(PREFIX)
#   make uninstall       removes them again
#   make screenshots     the README's pictures (docs/*.png) from headless snapshots
#   make deb             the Debian package (debian/), built with prefix /usr into build/deb/
#   make fuzz            build the libFuzzer targets (clang) and run each for FUZZ_RUNS inputs

PROGRAM ?= ostrel
BUILD   ?= build
TBUILD  ?= build/test
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX  ?= /usr/local
DESTDIR ?=
FUZZ_RUNS ?= 1000000
# The recipes take paths from the environment, quoted, so any folder name works (spaces too).
export BUILD TBUILD PREFIX DESTDIR

.PHONY: all deps test-deps run test bench fuzz clean install uninstall deb screenshots

all: deps
	cmake -S . -B "$$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
	cmake --build "$$BUILD" -j $(JOBS)

deps:
	@./tools/install-deps

test-deps:
	@./tools/install-deps --test

run: all
	@./tools/run-program "$$BUILD" $(PROGRAM)

test: test-deps
	cmake -S . -B "$$TBUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPC_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
	cmake --build "$$TBUILD" -j $(JOBS)
	cd "$$TBUILD" && ctest --output-on-failure -j $(JOBS) --timeout 600

# The build is configured with the prefix, so the programs know where their sample files are.
install: deps
	cmake -S . -B "$$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
	  -DCMAKE_INSTALL_PREFIX="$$PREFIX" >/dev/null
	cmake --build "$$BUILD" -j $(JOBS)
	cmake --install "$$BUILD" --prefix "$$PREFIX"

screenshots: all
	./tools/screenshots "$$BUILD/bin" "$$BUILD/share"

deb: test-deps
	./tools/make-deb "$$BUILD" $(JOBS)

uninstall:
	@./tools/uninstall "$$PREFIX" "$$DESTDIR"

bench: all
	./bench/run-all

fuzz: test-deps
	JOBS=$(JOBS) ./tests/fuzz/run "$$BUILD/fuzz" $(FUZZ_RUNS)

clean:
	rm -rf build
