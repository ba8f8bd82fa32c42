# Front door: every target installs missing Debian packages first: run and install what the
# programs need, test and bench their tools as well.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# make install's prefix: per user, since the program writes beside its executable.
PREFIX ?= $(HOME)/.local

.PHONY: deps configure build run test bench install uninstall clean

DEPS = run
test bench: DEPS = test
# run and install build only the programs; a fresh build directory leaves the tests out, so
# GoogleTest is not needed. test and bench build everything.
TESTING = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DBUILD_TESTING=OFF)
TARGETS = --target lunvestra-programs
test bench: TESTING = -DBUILD_TESTING=ON
test bench: TARGETS =

deps:
	@scripts/install-deps $(DEPS) $(BUILD)

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(WERROR_FLAGS) $(TESTING) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) $(TARGETS)

run: build
	@scripts/run

# Warnings fail the tests' builds; a user's own build only shows them.
test: WERROR_FLAGS = -DLUNVESTRA_WERROR=ON -DLUNVESTRA_ASSERTIONS=ON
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
