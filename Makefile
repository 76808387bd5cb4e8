# Two commands do all set-up on a fresh Debian 12 machine:
#   make run    install what is missing, build, start the local service with demo data and open the console
#   make test   install what is missing, build the test build, run every suite
BUILD_DIR ?= build
JOBS ?= 2

# The compiler cache (ccache, when installed) serves every build tree. Its
# folder is fixed here, as the end-to-end tests run with HOME in a temporary
# folder (scripts/with-keyring.sh) and the release builds of the update test
# would otherwise fill a cache that is thrown away with it; with the project
# as its base folder, build trees side by side (build/, build-update-e2e/)
# share what they compile alike.
ifneq ($(shell command -v ccache 2>/dev/null),)
ifeq ($(origin CCACHE_DIR),undefined)
CCACHE_DIR := $(shell ccache --get-config cache_dir)
endif
ifeq ($(origin CCACHE_BASEDIR),undefined)
CCACHE_BASEDIR := $(or $(shell ccache --get-config base_dir),$(CURDIR))
endif
export CCACHE_DIR CCACHE_BASEDIR
endif

.PHONY: all deps build release release-package run test test-unit test-ui test-e2e test-tsan test-sanitize build-sanitizers-ahead test-update-reliability bench bench-check clean

all: build

deps:
	scripts/install-deps.sh

# The development build: local-profile endpoints, automation on.
build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DORVANE_PROFILE=local -DORVANE_AUTOMATION=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The release build: production endpoints, no automation, never the dev server.
release: deps
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_PROFILE=production \
	  -DORVANE_AUTOMATION=OFF -DORVANE_DEV_SERVER_URL=
	cmake --build build-release -j $(JOBS) --target orvane-desktop

# A signed update release: app folder, tar.gz, minisign signature and latest.json
# (scripts/release-package.sh; the key from ORVANE_UPDATE_SECRET_KEY_FILE or
# ORVANE_UPDATE_SECRET_KEY, never from the repository).
release-package: deps
	scripts/release-package.sh $(RELEASE_PACKAGE_ARGS)

run: build
	BUILD_DIR=$(BUILD_DIR) scripts/run.sh

test: build
	BUILD_DIR=$(BUILD_DIR) scripts/test.sh

test-unit test-ui test-e2e: build
	BUILD_DIR=$(BUILD_DIR) scripts/test.sh $(subst test-,,$@)

# ThreadSanitizer: the threaded code's tests and an end-to-end pass of the
# storage commands and of quitting, in build-tsan (scripts/test-tsan.sh).
test-tsan: deps
	JOBS=$(JOBS) scripts/test-tsan.sh

# The C++ code under AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/.
test-sanitize: deps
	JOBS=$(JOBS) scripts/test-sanitize.sh

# The two sanitizer trees, all but what needs the built console (.ci/run
# builds them so beside the test suites; their runs build the rest).
build-sanitizers-ahead: deps
	JOBS=$(JOBS) scripts/test-tsan.sh --ahead
	JOBS=$(JOBS) scripts/test-sanitize.sh --ahead

bench: build
	BUILD_DIR=$(BUILD_DIR) bench/run.sh

# Every benchmark once with its smallest counts: fails when one gives no
# figure, never on a figure over its target (CI runs it).
bench-check: build
	BUILD_DIR=$(BUILD_DIR) bench/run.sh --check

# Kills installations at random points and breaks downloads (slow; not in `make test`).
test-update-reliability: build
	BUILD_DIR=$(BUILD_DIR) tests/update-reliability/run.sh

clean:
	rm -rf $(BUILD_DIR) build-release build-tsan build-sanitize build-release-package build-update-e2e apps/desktop/dist
