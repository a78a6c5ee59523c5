# The README's two commands: `make run` (build what the main job needs, run it)
# and `make test` (build everything, run every test through ctest); `make size`
# and `make bench` report image sizes and benchmark figures.
JOBS ?= $(shell nproc)
BUILD := build
# Which packages `deps` installs (cmake/install-deps.sh: run or test) and whether
# the host tree builds the tests (ON, or auto: when GoogleTest is installed).
# `make run` needs the run group only; every other target takes both.
DEPS_GROUP := test
HOST_TESTS := ON
run: DEPS_GROUP := run
run: HOST_TESTS := auto

.PHONY: all deps build firmware configure-host run test size bench clean fuzz valgrind tidy cppcheck firmware-run install package \
  format format-check dropped-results lint corpus
# make fuzz: every fuzzer for FUZZ_SECONDS (FUZZ_TARGETS: a regex of target names).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= .

all: build

deps:
	@cmake/install-deps.sh $(DEPS_GROUP)

firmware: deps
	cmake -S . -B $(BUILD)/firmware -DDXE_FLAVOR=firmware -DDXE_EFI_OUTPUT_DIR=$(CURDIR)/$(BUILD)/efi \
	  -DDXE_COVERAGE_EFI_DIR=$(CURDIR)/$(BUILD)/efi-coverage -DDXE_TEST_EFI_DIR=$(CURDIR)/$(BUILD)/efi-test >/dev/null
	cmake --build $(BUILD)/firmware -j $(JOBS)

configure-host: firmware
	cmake -S . -B $(BUILD)/host -DDXE_FLAVOR=host -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DDXE_EFI_DIR=$(CURDIR)/$(BUILD)/efi \
	  -DDXE_COVERAGE_EFI_DIR=$(CURDIR)/$(BUILD)/efi-coverage -DDXE_TEST_EFI_DIR=$(CURDIR)/$(BUILD)/efi-test -DDXE_TESTS=$(HOST_TESTS) >/dev/null

build: firmware configure-host
	cmake --build $(BUILD)/firmware -j $(JOBS) --target image-security-driver-coverage
	cmake -S . -B $(BUILD)/sanitized -DDXE_FLAVOR=sanitized -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DDXE_EFI_DIR=$(CURDIR)/$(BUILD)/efi >/dev/null
	cmake --build $(BUILD)/sanitized -j $(JOBS)
	cmake --build $(BUILD)/host -j $(JOBS)

# The shipped images under U-Boot's UEFI on the emulated q35 machine, driven by
# the test application and compared with dxe-host (tools/firmware-run); the
# transcript goes to build/firmware-run/transcript.txt.
firmware-run: configure-host
	cmake --build $(BUILD)/host -j $(JOBS) --target dxe-host
	@python3 tools/firmware-run/firmware-run.py --app $(BUILD)/efi-test/firmware-test.efi --efi $(BUILD)/efi \
	  --out $(BUILD)/firmware-run --cross-check $(BUILD)/host/tools/dxe-host

# Only what the boot needs: the images, their firmware volume and dxe-host.
run: configure-host
	cmake --build $(BUILD)/host -j $(JOBS) --target dxe-host drivers-fv
	@$(BUILD)/host/tools/dxe-host boot

# Both test sets run even when the first has failures; any failure fails the target.
test: build
	@status=0; \
	ctest --test-dir $(BUILD)/sanitized --output-on-failure -j $(JOBS) || status=1; \
	ctest --test-dir $(BUILD)/host --output-on-failure -j $(JOBS) || status=1; \
	exit $$status

# make install (DESTDIR and PREFIX honoured; PREFIX defaults to CMake's
# CMAKE_INSTALL_PREFIX, /usr/local) and make package (build/host/package/*.deb):
# the tools, images, firmware files, scenarios, man pages and bash completion.
INSTALL_TARGETS := dxe-host ffs-writer drivers-fv tool-docs package-changelog
install: configure-host
	cmake --build $(BUILD)/host -j $(JOBS) --target $(INSTALL_TARGETS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)/host $(if $(PREFIX),--prefix "$(PREFIX)")

package: configure-host
	cmake --build $(BUILD)/host -j $(JOBS) --target $(INSTALL_TARGETS)
	cd $(BUILD)/host && cpack --config CPackConfig.cmake -B $(CURDIR)/$(BUILD)/host/package

fuzz: build
	@fuzz/run.sh $(BUILD) $(FUZZ_SECONDS) '$(FUZZ_TARGETS)'

# make valgrind: memcheck on dxe-host --native, from a tree of its own without
# sanitizers and with DWARF 4 debug information.
valgrind: deps
	cmake -S . -B $(BUILD)/valgrind -DDXE_FLAVOR=host -DDXE_VALGRIND=ON -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_C_COMPILER=clang -DDXE_EFI_DIR=$(CURDIR)/$(BUILD)/efi >/dev/null
	cmake --build $(BUILD)/valgrind -j $(JOBS) --target dxe-host
	@cmake/valgrind.sh $(BUILD)/valgrind/tools/dxe-host $(CURDIR)

# Each image's and firmware file's size and the twenty largest functions of each
# image, from the linker maps.
size: configure-host
	cmake --build $(BUILD)/host -j $(JOBS) --target drivers-fv
	@python3 cmake/size-report.py $(BUILD)/efi $(BUILD)/ffs $(BUILD)/efi 20

# Every benchmark of bench/ (the programs bench/*.cpp and the scripts
# bench/*.sh, the fuzzers' rates among them, so it builds every tree), each
# figure beside its reference measured in the same run, into bench/RESULTS.md.
# Nothing passes or fails on a time.
bench: build
	@sh bench/run-all.sh $(BUILD)/host bench/RESULTS.md

# Debian's signed boot binaries (shim, MokManager, fallback, GRUB, the signed
# kernel, fwupd, iPXE) through verify-image under each Secure Boot case, both
# modes, text and --json: the table image x case -> status, reason words,
# sbverify's verdict. Downloads the packages when absent (skipped offline), so it
# is not part of `make test`.
corpus: build
	@python3 tools/corpus/corpus.py --dxe-host $(BUILD)/host/tools/dxe-host

# Static analysis of the firmware code (common/, security/, hotplug/, launch/):
# clang-tidy with the checks of .clang-tidy over the sanitized tree's compile
# database, and cppcheck with the finding kinds below and cppcheck.suppress.
tidy: deps
	cmake -S . -B $(BUILD)/sanitized -DDXE_FLAVOR=sanitized -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DDXE_EFI_DIR=$(CURDIR)/$(BUILD)/efi >/dev/null
	run-clang-tidy -quiet -p $(BUILD)/sanitized -j $(JOBS) $$(python3 cmake/firmware-sources.py $(BUILD)/sanitized .)

cppcheck: deps
	cppcheck --quiet --enable=warning,style,performance,portability --std=c++20 --language=c++ -I . \
	  --inline-suppr --suppressions-list=cppcheck.suppress --suppress=missingIncludeSystem \
	  --error-exitcode=1 -j $(JOBS) common security hotplug launch

# make format rewrites every C++ file of the tree (firmware, sim, tools, tests,
# fuzzers, benchmarks) in the style of .clang-format; format-check says which
# differ. make lint: that check over the whole tree, the dropped-result check of
# the firmware code (tools/lint/dropped_results.py), clang-tidy and cppcheck of
# the firmware code. LINT_FORMAT=no leaves the format check out.
CXX_FILES = $(shell git ls-files '*.cpp' '*.h')
LINT_FORMAT ?= yes

format:
	@clang-format -i $(CXX_FILES)

format-check:
	@clang-format --dry-run -Werror $(CXX_FILES)

dropped-results:
	@python3 tools/lint/dropped_results.py common security hotplug launch

lint: $(if $(filter yes,$(LINT_FORMAT)),format-check) dropped-results tidy cppcheck

clean:
	rm -rf $(BUILD)

# Every road of scenarios/ and the Secure Boot case table, loaded images and
# native, with one injected failure per run over every injection point; prints
# the table (road, injection kind, points fired, survived, violations).
.PHONY: faults
faults: build
	$(BUILD)/host/tools/fault-sweep --jobs $(JOBS) --work $(BUILD)/fault-sweep
