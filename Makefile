# Entry points for a fresh machine: `make demo` and `make test` (and `make bench`).
# Each installs the Debian packages that are missing, configures, builds what it
# runs and runs it: `make demo` builds the library and the demo program only,
# `make test` everything the tests need, `make bench` the benchmark programs.

BUILD_DIR  ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
# How many tests run at once (ctest -j); the build's JOBS by default.
TEST_JOBS  ?= $(JOBS)
REPOS_SANITIZE ?= OFF

# What the library and the demo need to build and run ...
LIB_PACKAGES := cmake g++ make pkg-config libsqlite3-dev unixodbc-dev libpugixml-dev uuid-dev
# ... and what the tests and benchmarks need besides: the throwaway server,
# its ODBC driver, the test and benchmark frameworks, the raw sides.
PACKAGES := $(LIB_PACKAGES) sqlite3 unixodbc odbc-postgresql postgresql \
            libgtest-dev libgmock-dev libbenchmark-dev libpq-dev

.PHONY: all deps demo-deps configure build test demo bench clean

all: build

# Installs the Debian packages of $(1) that are missing.
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  apt-get update -qq && apt-get install -y -qq $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

demo-deps:
	$(call install_missing,$(LIB_PACKAGES))

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DREPOS_SANITIZE=$(REPOS_SANITIZE) \
	  -DREPOS_BUILD_TESTS=ON -DREPOS_BUILD_BENCH=ON

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	REPOS_TEST_JOBS=$(TEST_JOBS) bash tools/run_tests.sh $(BUILD_DIR)

# The demo needs neither the tests' frameworks nor a server: it configures
# without them.
demo: demo-deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DREPOS_SANITIZE=$(REPOS_SANITIZE) \
	  -DREPOS_BUILD_TESTS=OFF -DREPOS_BUILD_BENCH=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS) --target repos_demo
	$(BUILD_DIR)/examples/repos_demo

bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target repos_benchmarks
	bash tools/run_tests.sh --bench $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
