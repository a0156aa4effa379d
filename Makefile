# Front door of the suite.
#   make                 build every program into build/bin/
#   make run             build, then start ostrel in this terminal (PROGRAM=name for another)
#   make test            install what the tests need, build with sanitizers, run every test
#   make bench           run the benchmark scripts (figures on standard output)

PROGRAM ?= ostrel
BUILD   ?= build
TBUILD  ?= build/test
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps test-deps run test bench clean

all: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@./tools/install-deps

test-deps:
	@./tools/install-deps --test

run: all
	@./tools/run-program $(BUILD) $(PROGRAM)

test: test-deps
	cmake -S . -B $(TBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPC_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
	cmake --build $(TBUILD) -j $(JOBS)
	cd $(TBUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: all
	./bench/run-all

clean:
	rm -rf build
