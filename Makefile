# Entry points for a fresh machine: `make demo` and `make test` (and `make bench`).
# Each installs the Debian packages that are missing, configures, builds what it
# runs and runs it: `make demo` builds the library and the demo program only,
# `make test` everything the tests need, `make bench` the benchmark programs.

BUILD_DIR  ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
REPOS_SANITIZE ?= OFF

PACKAGES := cmake g++ make pkg-config libsqlite3-dev sqlite3 unixodbc unixodbc-dev odbc-postgresql \
            postgresql libpugixml-dev uuid-dev libgtest-dev libgmock-dev libbenchmark-dev libpq-dev

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  apt-get update -qq && apt-get install -y -qq $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DREPOS_SANITIZE=$(REPOS_SANITIZE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	bash tools/run_tests.sh $(BUILD_DIR)

demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target repos_demo
	$(BUILD_DIR)/examples/repos_demo

bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target repos_benchmarks
	bash tools/run_tests.sh --bench $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
