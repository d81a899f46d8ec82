# Zorka: `make` builds the kernel, `make run` boots it, `make test` runs every
# test layer. See README.md.

BUILD   ?= build
JOBS    ?= $(shell nproc)
CMDLINE ?=
SMP     ?= 4
MEM     ?= 2G
QEMU_ARGS ?=
EL2     ?=
RUN_OPTS = --smp $(SMP) --mem $(MEM) $(if $(EL2),--el2)

CMAKE_FLAGS = -G Ninja \
	-DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
	-DCMAKE_ASM_COMPILER=clang-19

.PHONY: all kernel setup configure run debug test host-test ktest system-test bench clean

all: kernel

setup:
	@scripts/setup

$(BUILD)/build.ninja: | setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

configure: setup $(BUILD)/build.ninja

kernel: configure
	ninja -C $(BUILD) kernel

run: configure
	ninja -C $(BUILD) kernel initramfs
	scripts/qemu-run --interactive --image $(BUILD)/arm64/Image --initrd $(BUILD)/initramfs.cpio \
		--append "$(CMDLINE)" $(RUN_OPTS) -- $(QEMU_ARGS)

# Waits for `gdb-multiarch build/arm64/zorka.elf -ex 'target remote :1234'`.
debug: configure
	ninja -C $(BUILD) kernel initramfs
	scripts/qemu-run --interactive --gdb --image $(BUILD)/arm64/Image --initrd $(BUILD)/initramfs.cpio \
		--append "$(CMDLINE)" $(RUN_OPTS) -- $(QEMU_ARGS)

test: configure
	ninja -C $(BUILD) -j$(JOBS)
	cd $(BUILD) && ctest -j$(JOBS) --output-on-failure --timeout 900

host-test: configure
	ninja -C $(BUILD) -j$(JOBS)
	cd $(BUILD) && ctest -j$(JOBS) --output-on-failure -L 'host|user'

ktest: configure
	ninja -C $(BUILD) -j$(JOBS)
	cd $(BUILD) && ctest -j$(JOBS) --output-on-failure -L ktest

system-test: configure
	ninja -C $(BUILD) -j$(JOBS)
	cd $(BUILD) && ctest -j$(JOBS) --output-on-failure -L system

bench: configure
	ninja -C $(BUILD) benchmarks
	@for b in $(BUILD)/bench/*; do [ -f "$$b" ] && [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD)/arm64 $(BUILD)/arm64-ktest $(BUILD)/host $(BUILD)/build.ninja $(BUILD)/CMakeCache.txt $(BUILD)/CMakeFiles
