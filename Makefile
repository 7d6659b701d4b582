# Top-level entry points: make (build), make run, make test, make check, make bench,
# make fuzz.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build
STRESS := build-stress
SAN := build-san
PREFIX ?= /usr/local
FUZZ := build-fuzz
# make fuzz: seconds of the campaign, session workers per build, libFuzzer jobs.
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 2
FUZZ_LIBFUZZER_JOBS ?= 2

.PHONY: all build run test check bench deps test-deps clean format install install-kernel \
        fuzz fuzz-deps fuzz-build fuzz-smoke

all: build

deps:
	@tools/ensure-deps.sh

test-deps:
	@tools/ensure-deps.sh --test

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@./$(BUILD)/talvo

# The notebook kernel for the current user (in the Jupyter data directory,
# JUPYTER_DATA_DIR when set), running this build's interpreter.
install-kernel: build
	@py=$$(tools/kernel-python.sh) && "$$py" jupyter/install_kernel.py \
	  --talvo "$(CURDIR)/$(BUILD)/talvo" --names "$(CURDIR)/$(BUILD)/syntax/talvo-names.json"

# bin/talvo, the manual page, the guide and examples, the editor syntax
# files, under PREFIX (default /usr/local) inside DESTDIR.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The normal build's suites, a smoke run of the session generator, the
# transcripts under the GC-stress build, then the suites under the sanitizers.
test: build test-deps
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) fuzz-smoke
	@python3 tests/run_transcripts.py --present --talvo $(BUILD)/talvo tests/transcripts
	@python3 tests/run_transcripts.py --handover 3 --talvo $(BUILD)/talvo tests/transcripts
	@bash tests/cli/install_check.sh
	@bash tests/jupyter/run_tests.sh
	@cmake -S . -B $(STRESS) -DCMAKE_BUILD_TYPE=Release -DTALVO_GC_STRESS=ON >/dev/null
	@cmake --build $(STRESS) -j $(JOBS) --target talvo
	@python3 tests/run_transcripts.py --stress --talvo $(STRESS)/talvo tests/transcripts
	@env -u HOME bash tests/editor/e2e_tmux.sh $(STRESS)/talvo
	@$(MAKE) check

# The suites under AddressSanitizer and UndefinedBehaviorSanitizer, with the
# switch-dispatch interpreter loop.
check: deps test-deps
	@cmake -S . -B $(SAN) -DCMAKE_BUILD_TYPE=Debug -DTALVO_SANITIZE=ON -DTALVO_SWITCH_DISPATCH=ON >/dev/null
	@cmake --build $(SAN) -j $(JOBS)
	@cd $(SAN) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

# The fuzzing tools' own tests, then generated sessions on the normal build
# with a fixed seed (under a minute).
fuzz-smoke:
	@python3 fuzz/test_tools.py
	@python3 fuzz/campaign.py smoke --talvo $(BUILD)/talvo --sandbox-dir $(BUILD)

fuzz-deps:
	@tools/ensure-deps.sh --fuzz

# The libFuzzer harness, a clang build of its own (fuzz/CMakeLists.txt).
fuzz-build: fuzz-deps
	@cmake -S fuzz -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS)

# A campaign of FUZZ_SECONDS over the normal, GC-stress and sanitizer builds
# and the libFuzzer harness; fails when anything failed (see fuzz/README.md).
fuzz: build fuzz-build
	@cmake -S . -B $(STRESS) -DCMAKE_BUILD_TYPE=Release -DTALVO_GC_STRESS=ON >/dev/null
	@cmake --build $(STRESS) -j $(JOBS) --target talvo
	@cmake -S . -B $(SAN) -DCMAKE_BUILD_TYPE=Debug -DTALVO_SANITIZE=ON -DTALVO_SWITCH_DISPATCH=ON >/dev/null
	@cmake --build $(SAN) -j $(JOBS) --target talvo
	@python3 fuzz/campaign.py campaign --seconds $(FUZZ_SECONDS) --jobs $(FUZZ_JOBS) \
	  --sandbox-dir $(FUZZ) --out $(FUZZ)/campaign \
	  --build release=$(BUILD)/talvo --build stress=$(STRESS)/talvo --build san=$(SAN)/talvo \
	  --libfuzzer $(FUZZ)/talvo-fuzz --libfuzzer-jobs $(FUZZ_LIBFUZZER_JOBS)

bench: build
	@python3 bench/run_bench.py --talvo $(BUILD)/talvo $(ARGS)

format:
	@clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp')

clean:
	rm -rf $(BUILD) $(STRESS) $(SAN) $(FUZZ)
