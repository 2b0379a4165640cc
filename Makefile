# Front door. 'make run' runs the conformance suite against our vesk;
# 'make test' runs every test through ctest. Both install missing packages first.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test clean format check-format bench fuzz stress test-sanitize

all: build

deps:
	@bash scripts/setup.sh base

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/vesk-conformance

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The tests again under AddressSanitizer with UndefinedBehaviorSanitizer, and
# the suite, whose cases run on threads, under ThreadSanitizer.
test-sanitize: deps
	@cmake -S . -B $(BUILD)-asan -DVESK_SANITIZE=address,undefined >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS)
	ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS)
	@cmake -S . -B $(BUILD)-tsan -DVESK_SANITIZE=thread >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target vesk vesk-conformance
	$(BUILD)-tsan/bin/vesk-conformance

format check-format:
	@bash scripts/setup.sh format
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) --target $@

bench:
	@bash scripts/setup.sh bench
	bash bench/run.sh

fuzz:
	@bash scripts/setup.sh fuzz
	bash scripts/fuzz.sh

stress: build
	bash scripts/stress.sh $(BUILD)

clean:
	rm -rf $(BUILD)
