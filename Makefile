# Front door. 'make run' runs the conformance suite against our vesk;
# 'make test' runs every test through ctest. Both install missing packages first.
# Cross targets: 'make test-windows' (mingw-w64, Wine), 'make test-arm64'
# (aarch64, qemu-user), 'make build-macos' (both Mac CPUs through Zig,
# compiled and linked only); 'make dist' writes the release binaries to dist/,
# 'make plugin' the marketplace tree that publishes them to dist/marketplace/,
# 'make publish MARKETPLACE=GIT-URL-OR-PATH' commits that tree to a marketplace
# repository, tagged; 'make reproduce TAG=vX.Y.Z' rebuilds a release in a
# fresh clone and compares it with the published SHA256SUMS. 'make test-hosts'
# runs the plugin of the release tree in the real host at each supported host
# version.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

BUILD_WINDOWS ?= build-windows
BUILD_ARM64 ?= build-arm64
BUILD_MACOS ?= build-macos
BUILD_DIST ?= build-dist
DIST ?= dist
PLUGIN ?= $(DIST)/marketplace
comma := ,

.PHONY: all deps configure build run test clean format check-format bench fuzz stress \
        test-sanitize test-windows test-arm64 build-macos check-workflows check-links dist plugin publish reproduce \
        test-hosts

all: build

deps:
	@bash scripts/setup.sh base

# $(call configure,DIR,FIRST ARGUMENTS,ARGUMENTS): configures DIR with Ninja
# when it has no build.ninja yet (with both sets of arguments) or when
# ARGUMENTS are given; otherwise Ninja re-runs CMake by itself whenever a
# CMakeLists.txt changes. A tree that another generator made is configured
# afresh (CMake cannot switch generators in place).
define configure
	@if [ -f "$(1)/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$(1)/CMakeCache.txt"; then \
	  echo "make: $(1) was made by another CMake generator; configuring it afresh with Ninja"; \
	  rm -rf "$(1)"; \
	fi
	@if [ ! -f "$(1)/build.ninja" ]; then \
	  cmake -S . -B "$(1)" -G Ninja $(2) $(3) >/dev/null; \
	elif [ -n "$(strip $(3))" ]; then \
	  cmake -S . -B "$(1)" $(3) >/dev/null; \
	fi
endef

# $(call ctest,DIR,CTEST ARGUMENTS): compact progress, the output of
# failures only, and ctest's verdict last (scripts/ctest.sh).
define ctest
	@bash scripts/ctest.sh $(1) -j $(JOBS) $(2)
endef

configure: deps
	$(call configure,$(BUILD),,$(CMAKE_FLAGS))

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The suite needs only the two programs; the tests, fuzz replays and
# benchmarks are built by 'make test' and 'make build'.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vesk vesk-conformance
	@$(BUILD)/bin/vesk-conformance

test: build
	$(call ctest,$(BUILD))

# The tests again under AddressSanitizer with UndefinedBehaviorSanitizer, and
# the suite, whose cases run on threads, under ThreadSanitizer. The ASan tree
# leaves the benchmarks out (-DVESK_BENCH=OFF): they time our code, test none of it.
test-sanitize: deps
	$(call configure,$(BUILD)-asan,-DVESK_SANITIZE=address$(comma)undefined -DVESK_BENCH=OFF)
	@cmake --build $(BUILD)-asan -j $(JOBS)
	$(call ctest,$(BUILD)-asan)
	$(call configure,$(BUILD)-tsan,-DVESK_SANITIZE=thread)
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target vesk vesk-conformance
	@$(BUILD)-tsan/bin/vesk-conformance

# The cross trees are Release trees, as the release binaries are: 'make dist'
# takes vesk from them instead of compiling it again.
CROSS_FLAGS := -DCMAKE_BUILD_TYPE=Release

# Windows x86-64: the sixteen cases with vesk-conformance.exe beside vesk.exe,
# and the tests that mean something on Windows, all under Wine.
WINDOWS_TESTS := '^(conformance|vesk|suite|harness)[.]?'
test-windows:
	@bash scripts/setup.sh windows
	$(call configure,$(BUILD_WINDOWS),--toolchain cmake/toolchain-mingw-w64.cmake $(CROSS_FLAGS),$(CMAKE_FLAGS))
	@# GoogleTest's discovery runs each test program under Wine while building;
	@# the prefix is made first, so that its 20 seconds count against no timeout.
	@bash scripts/wine-run.sh $(BUILD_WINDOWS)/wine --prepare
	@cmake --build $(BUILD_WINDOWS) -j $(JOBS)
	$(call ctest,$(BUILD_WINDOWS),-R $(WINDOWS_TESTS))
	@bash scripts/plugin-check.sh $(BUILD_WINDOWS) windows-x86_64

# Linux arm64: the sixteen cases and vesk's tests under qemu-user; only what
# they need is built.
ARM64_TESTS := '^(conformance|vesk[.])'
test-arm64:
	@bash scripts/setup.sh arm64
	$(call configure,$(BUILD_ARM64),--toolchain cmake/toolchain-aarch64.cmake $(CROSS_FLAGS),$(CMAKE_FLAGS))
	@cmake --build $(BUILD_ARM64) -j $(JOBS) --target vesk vesk-conformance vesk_tests
	$(call ctest,$(BUILD_ARM64),-R $(ARM64_TESTS))
	@bash scripts/plugin-check.sh $(BUILD_ARM64) linux-arm64

# macOS on Apple silicon and on Intel, through Zig: vesk, vesk-conformance
# and every test program compiled and linked, for both CPUs. Nothing here can
# run a Mach-O program; the hosted CI's macOS jobs run them
# (.github/workflows/ci.yml).
build-macos:
	@bash scripts/setup.sh macos
	$(call configure,$(BUILD_MACOS)-arm64,--toolchain cmake/toolchain-macos-arm64.cmake $(CROSS_FLAGS),$(CMAKE_FLAGS))
	@cmake --build $(BUILD_MACOS)-arm64 -j $(JOBS)
	$(call configure,$(BUILD_MACOS)-x86_64,--toolchain cmake/toolchain-macos-x86_64.cmake $(CROSS_FLAGS),$(CMAKE_FLAGS))
	@cmake --build $(BUILD_MACOS)-x86_64 -j $(JOBS)

# Release binaries: stripped, static vesk for each platform, with their sums.
# The cross trees of test-windows and test-arm64 serve where they are Release
# trees with the same toolchain (scripts/dist.sh checks).
dist:
	@bash scripts/setup.sh dist macos
	@VESK_DIST_TREE_windows_x86_64=$(BUILD_WINDOWS) VESK_DIST_TREE_linux_arm64=$(BUILD_ARM64) \
	  VESK_DIST_TREE_macos_arm64=$(BUILD_MACOS)-arm64 VESK_DIST_TREE_macos_x86_64=$(BUILD_MACOS)-x86_64 \
	  bash scripts/dist.sh $(BUILD_DIST) $(DIST) $(JOBS)

# The marketplace tree to publish, from the release binaries; then the host's
# own validator (when 'scripts/setup.sh plugin' installed it), the host tests
# of the plugin (contents, versions, launcher, damages, life) on it, and the
# sixteen cases through its launcher, as the hosted CI runs them on macOS and
# Windows (scripts/plugin-run.sh).
plugin: dist configure
	@bash scripts/plugin.sh $(DIST) $(PLUGIN)
	@bash scripts/host-validate.sh $(PLUGIN)
	@cmake --build $(BUILD) -j $(JOBS) --target vesk_host_tests vesk-conformance
	@VESK_PLUGIN_TREE="$$(cd "$(PLUGIN)" && pwd)" $(BUILD)/bin/vesk_host_tests --gtest_brief=1
	@sh scripts/plugin-run.sh $(PLUGIN) $(BUILD)/bin/vesk-conformance

# The plugin in the real host, at every host version we support (their CLIs
# pinned in scripts/npm/hosts/, installed by 'scripts/setup.sh hosts'): one
# upgrade turn against a mock of the model API on 127.0.0.1 in each of three
# plugin roots (plain, a blank, a blank and a quote), and two negative
# controls per version (scripts/host-tests.sh). On the tree 'make plugin'
# wrote, or the one HOST_TREE names (the Linux-only tree of this build is
# $(BUILD)/tests/host/market, made by its target vesk_test_market).
HOST_TREE ?= $(PLUGIN)
test-hosts:
	@if [ ! -f "$(HOST_TREE)/plugins/kvr/hooks/hooks.json" ]; then \
	  echo "make test-hosts: no plugin tree in $(HOST_TREE); run 'make plugin' first, or name one: make test-hosts HOST_TREE=DIR" >&2; \
	  exit 1; \
	fi
	@bash scripts/setup.sh hosts
	@bash scripts/host-tests.sh "$(HOST_TREE)"

# The hosted CI's workflows against the workflow schema, with the pinned
# @action-validator/cli (scripts/setup.sh workflows installs it into .cache/).
# Its schema (0.6.0, the newest) predates the job permission "attestations",
# which the release needs for its provenance: the checker reads a copy
# without the lines "attestations: write", and nothing else differs.
check-workflows:
	@bash scripts/setup.sh workflows
	@mkdir -p .cache/check-workflows
	@for workflow in .github/workflows/*.yml .github/workflows/*.yaml; do \
	  [ -e "$$workflow" ] || continue; \
	  copy=.cache/check-workflows/$${workflow##*/}; \
	  sed '/^ *attestations: write$$/d' "$$workflow" >"$$copy"; \
	  .cache/npm/workflows/node_modules/.bin/action-validator "$$copy" || exit 1; \
	  echo "check-workflows: $$workflow: valid"; \
	done

# Every relative link of the Markdown pages resolves to a file and heading.
check-links:
	@bash scripts/check-links.sh

# ShellCheck on every shell file and on the plugin's hook commands.
.PHONY: check-shell
check-shell:
	@bash scripts/setup.sh shell
	@bash scripts/check-shell.sh

# The tree 'make plugin' wrote, committed to the marketplace repository as
# "kvr VERSION" and tagged vVERSION (scripts/publish.sh). MARKETPLACE reaches
# the script through the environment, never through the shell's text.
publish:
	@if [ -z "$$MARKETPLACE" ]; then \
	  echo "make publish: name the marketplace repository: make publish MARKETPLACE=GIT-URL-OR-PATH" >&2; exit 1; \
	fi
	@bash scripts/publish.sh "$$MARKETPLACE" $(PLUGIN)

# A tagged release rebuilt from scratch in a temporary clone, each binary
# compared with the release's published SHA256SUMS (scripts/reproduce.sh):
# PUBLISHED is that file or the marketplace repository, MARKETPLACE's when unset.
reproduce:
	@if [ -z "$$TAG" ]; then \
	  echo "make reproduce: name the release: make reproduce TAG=vX.Y.Z [PUBLISHED=SHA256SUMS-OR-MARKETPLACE]" >&2; exit 1; \
	fi
	@JOBS=$(JOBS) bash scripts/reproduce.sh "$$TAG" $${PUBLISHED:+"$$PUBLISHED"}

format check-format:
	@bash scripts/setup.sh format
	$(call configure,$(BUILD),,$(CMAKE_FLAGS))
	@cmake --build $(BUILD) --target $@

bench:
	@bash scripts/setup.sh bench
	bash bench/run.sh

fuzz:
	@bash scripts/setup.sh fuzz
	FUZZ_JOBS=$(JOBS) bash scripts/fuzz.sh

stress: build
	bash scripts/stress.sh $(BUILD)

# Times each step of .ci/run in one run on a fresh clone of HEAD
# (CI_CPUS=0,1 and JOBS=2 by default: the two-core figure of docs/development.md).
.PHONY: ci-times
ci-times:
	@bash scripts/ci-times.sh

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD_WINDOWS) $(BUILD_ARM64) $(BUILD_MACOS)-arm64 $(BUILD_MACOS)-x86_64 $(BUILD_DIST) $(DIST)
