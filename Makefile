# Front door: every target installs missing Debian packages first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# make install's prefix: per user, since the program writes beside its executable.
PREFIX ?= $(HOME)/.local

.PHONY: deps configure build run test bench install uninstall clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(WERROR_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run

# Warnings fail the tests' builds; a user's own build only shows them.
test: WERROR_FLAGS = -DLUNVESTRA_WERROR=ON
test: build
	@scripts/run-tests $(BUILD)

bench: build
	@scripts/run-bench $(BUILD)

install: build
	@cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	@cmake -DMANIFEST=$(BUILD)/install_manifest.txt -P cmake/Uninstall.cmake

clean:
	rm -rf $(BUILD) build-*
