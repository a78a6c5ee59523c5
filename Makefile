# The README's two commands: `make run` (build everything, run the main job) and
# `make test` (build everything, run every test through ctest).
JOBS ?= $(shell nproc)
BUILD := build

.PHONY: all deps build run test bench clean

all: build

deps:
	@cmake/install-deps.sh

build: deps
	cmake -S . -B $(BUILD)/firmware -DDXE_FLAVOR=firmware -DDXE_EFI_OUTPUT_DIR=$(CURDIR)/$(BUILD)/efi >/dev/null
	cmake --build $(BUILD)/firmware -j $(JOBS)
	cmake -S . -B $(BUILD)/sanitized -DDXE_FLAVOR=sanitized -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DDXE_EFI_DIR=$(CURDIR)/$(BUILD)/efi >/dev/null
	cmake --build $(BUILD)/sanitized -j $(JOBS)
	cmake -S . -B $(BUILD)/host -DDXE_FLAVOR=host -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DDXE_EFI_DIR=$(CURDIR)/$(BUILD)/efi >/dev/null
	cmake --build $(BUILD)/host -j $(JOBS)

run: build
	@if [ -x $(BUILD)/host/tools/dxe-host ]; then $(BUILD)/host/tools/dxe-host boot; \
	else cmake/image-facts.sh $(BUILD)/efi; fi

# Both test sets run even when the first has failures; any failure fails the target.
test: build
	@status=0; \
	ctest --test-dir $(BUILD)/sanitized --output-on-failure -j $(JOBS) || status=1; \
	ctest --test-dir $(BUILD)/host --output-on-failure -j $(JOBS) || status=1; \
	exit $$status

# The comparison scripts of bench/, one after the other (figures go into notes;
# nothing here passes or fails on a time). The Google Benchmark programs are
# build/host/bench/bench_*.
bench: build
	sh bench/verify_image.sh
	rm -rf $(BUILD)/bench-one-image && sh bench/verify_image_sbverify.sh $(BUILD)/bench-one-image
	sh bench/verify_machine.sh

clean:
	rm -rf $(BUILD)
