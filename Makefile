# Top-level entry points: build, test, run, bench.
JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja
# The compiler cache (when installed) shares its entries between checkouts
# of this tree: paths are hashed relative to the checkout's parent.
export CCACHE_BASEDIR ?= $(abspath $(CURDIR)/..)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all deps build build-server test test-unit test-client test-e2e test-browser test-fuzz test-slow run client run-client bench fuzz clean

all: build

deps:
	@./scripts/install-deps

build: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DJX_TESTS=OFF
	cmake --build build -j $(JOBS)

# The server's programs only (daemon, media program and its drivers, the
# PBX simulator, language tables and font metrics): what `make run` needs.
SERVER_TARGETS = jxsock jxmedia jx_serial jx_ethbridge pbxsim lang jx_afm
build-server: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DJX_TESTS=OFF
	cmake --build build -j $(JOBS) --target $(SERVER_TARGETS)

# The desktop client, built on its own; `make run-client` starts it beside
# its language files.
client: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DJX_TESTS=OFF
	cmake --build build -j $(JOBS) --target jxclient

run-client: client
	cd build/client/jxclient && exec ./jxclient $(ARGS)

# Sanitized build of everything, then every test but the long runs of the
# time rules.  Every test carries labels: unit, client (the desktop client),
# e2e (real processes), browser (e2e in headless Chromium), fuzz (the
# harnesses over their corpora) and slow (the long runs, only when asked
# for).  LABEL runs the tests of one label: make test LABEL=e2e, or
# make test-e2e.
LABEL ?=
# Tests run at least six at a time: most process tests spend their time
# waiting for a server, so a small machine would otherwise sit idle.
TEST_JOBS ?= $(shell j=$(JOBS); [ $$j -lt 6 ] && j=6; echo $$j)
CTEST_LABELS = $(if $(LABEL),-L '^$(LABEL)$$') $(if $(filter slow,$(LABEL)),,-LE '^slow$$')
# With LABEL only what that label's tests run is built (the CMake target
# tests_<label>): make test-unit builds neither the client nor the e2e hosts
# nor the fuzz harnesses.
test: deps
	cmake -S . -B build-test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DJX_SANITIZE=ON -DJX_TESTS=ON
	cmake --build build-test -j $(JOBS) $(if $(LABEL),--target tests_$(LABEL))
	cd build-test && ctest --output-on-failure -j $(TEST_JOBS) $(CTEST_LABELS)

test-unit test-client test-e2e test-browser test-fuzz test-slow:
	$(MAKE) test LABEL=$(@:test-%=%)

# Coverage-guided fuzzing: the harnesses of fuzz/ built with clang and
# libFuzzer in build-fuzz/, each run for FUZZ_SECONDS, then a table of
# executions, coverage and findings (scripts/run-fuzz).
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJX_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target fuzz_all
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) scripts/run-fuzz build-fuzz

# The server runs in etc/ with its variable data in etc/var/, pool files in
# etc/files/, the web server's temporary files in etc/temp/ and the language
# tables beside it, and finds the media program jxmedia along PATH; the page
# resources of web/ are served from etc/webpages/lib, etc/webpages/images and
# etc/webpages/help; the PDF writer's font metrics from etc/afm.  Options for
# jxsock go in ARGS, e.g. make run ARGS="-b 6000".  The variable data and
# the logs (users, settings, contact data on the console) are for the
# server's user alone, as the server makes them.
ARGS ?=
run: build-server
	@mkdir -p etc/files etc/temp
	@install -d -m 0700 etc/var etc/logs
	@rm -rf etc/webpages/lib etc/webpages/images etc/webpages/help
	@cp -R web/lib web/images web/help etc/webpages/
	@rm -rf etc/afm && cp -R build/afm etc/afm
	@[ -f etc/var/jxsock.ini ] || cp etc/jxsock.ini etc/var/jxsock.ini
	@cp build/lang/*.lng build/lang/*.hlp etc/
	cd etc && PATH="$(CURDIR)/build/media/jxmedia:$$PATH" exec ../build/server/main/jxsock $(ARGS)

bench: deps
	cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DJX_TESTS=OFF -DJX_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf build build-test build-bench build-fuzz
