# Top-level entry points: build, test, run, bench.
JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja

.PHONY: all deps build test run bench clean

all: build

deps:
	@./scripts/install-deps

build: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DJX_TESTS=OFF
	cmake --build build -j $(JOBS)

# Sanitized build of everything, then every test.
test: deps
	cmake -S . -B build-test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DJX_SANITIZE=ON -DJX_TESTS=ON
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS)

# The server runs in etc/ with its variable data in etc/var/, pool files in
# etc/files/, the web server's temporary files in etc/temp/ and the language
# tables beside it, and finds the media program jxmedia along PATH.  Options
# for jxsock go in ARGS, e.g. make run ARGS="-b 6000".
ARGS ?=
run: build
	@mkdir -p etc/var etc/logs etc/files etc/temp
	@[ -f etc/var/jxsock.ini ] || cp etc/jxsock.ini etc/var/jxsock.ini
	@cp build/lang/*.lng build/lang/*.hlp etc/
	cd etc && PATH="$(CURDIR)/build/media/jxmedia:$$PATH" exec ../build/server/main/jxsock $(ARGS)

bench: deps
	cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DJX_TESTS=OFF -DJX_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf build build-test build-bench
