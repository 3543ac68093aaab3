# Vortell Chat: one command to run, one to test. Both install what is missing first.
SHELL := /bin/bash
.DEFAULT_GOAL := run

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
BUILD_DIR ?= build/shell
# make run's development variant opens the local service; it keeps its own build folder so the
# release build's origin is never overwritten.
DEV_BUILD_DIR ?= build/shell-dev
PORT ?= 8787

# Debian packages: what the service needs, then what the desktop program and the tests need.
APT_RUN   := nodejs npm ca-certificates curl
APT_BUILD := build-essential cmake pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev \
             libsodium-dev libcurl4-openssl-dev nlohmann-json3-dev libgumbo-dev libgtest-dev zlib1g-dev
APT_TEST  := chromium xvfb xauth dbus dbus-x11 x11-utils xdotool imagemagick minisign openssl zip

.PHONY: run test deps deps-run deps-build deps-test npm-deps web-libs build \
        test-server test-e2e test-shell clean

# Installs the Debian packages of a list that are not installed yet.
define apt_install
	@missing=$$(for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || command -v $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
endef

deps-run:
	$(call apt_install,$(APT_RUN))
deps-build:
	$(call apt_install,$(APT_BUILD))
deps-test:
	$(call apt_install,$(APT_TEST))

# npm ci only when the lock file changed since the last install.
node_modules/.package-lock.json: package-lock.json package.json server/package.json
	npm ci --no-audit --no-fund
	@touch $@
npm-deps: deps-run node_modules/.package-lock.json

deps: deps-run deps-build deps-test npm-deps

# Browser libraries the chat page loads, copied from pinned npm packages.
web-libs: npm-deps
	node scripts/web-libs.js

# The desktop program and its developer probes.
build: deps-build web-libs
	cmake -S shell -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
	cmake --build $(BUILD_DIR) -j$$(nproc) $(BUILD_TARGETS)

run: deps-run deps-build npm-deps web-libs
	@$(MAKE) --no-print-directory build BUILD_DIR=$(DEV_BUILD_DIR) CMAKE_ARGS="-DVORTELL_SERVICE_ORIGIN=http://localhost:$(PORT)/" \
	  BUILD_TARGETS="--target vortell-chat"
	VORTELL_PORT=$(PORT) scripts/run.sh $(DEV_BUILD_DIR)/vortell-chat

test: deps web-libs build
	$(MAKE) --no-print-directory test-server
	$(MAKE) --no-print-directory test-e2e
	$(MAKE) --no-print-directory test-shell

test-server: npm-deps
	node --test --test-concurrency=1 $$(find server/test -name '*.test.js' | sort)

test-e2e: npm-deps web-libs
	node --test --test-concurrency=1 $$(find tests/e2e -name '*.test.js' | sort)

test-shell: build
	scripts/with-display.sh ctest --test-dir $(BUILD_DIR) --output-on-failure

clean:
	rm -rf build public/js/lib
