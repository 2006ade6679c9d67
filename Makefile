# SPDX-License-Identifier: MIT
# Swingarm: `make run` builds and starts the meter; `make check` installs what the tests need,
# builds everything and runs every test; `make package` writes the .deb and the Windows zip.
# They install missing Debian packages (as root) or print the command that does.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
LINUX_BUILD := build/linux
WINDOWS_BUILD := build/windows
SANITIZE_BUILD := build/sanitize
TSAN_BUILD := build/tsan

BUILD_PACKAGES := cmake g++ make pkg-config qt6-base-dev qt6-qpa-plugins libpulse-dev libxcb1-dev
# The cross compiler, and GoogleTest's source for the Windows unit tests.
WINDOWS_PACKAGES := cmake make g++-mingw-w64-x86-64 googletest
# CPack's .deb: dpkg-shlibdeps computes Depends, file finds the binaries.
PACKAGE_PACKAGES := dpkg-dev file
CHECK_PACKAGES := $(BUILD_PACKAGES) $(WINDOWS_PACKAGES) $(PACKAGE_PACKAGES) \
  libgtest-dev libgmock-dev libbenchmark-dev python3 wine64 pulseaudio pulseaudio-utils xvfb \
  xdotool x11-utils x11-xserver-utils openbox xclip strace libx11-dev libcairo2-dev \
  fonts-dejavu-core fonts-urw-base35 clang libclang-rt-14-dev lintian desktop-file-utils \
  appstream pipewire pipewire-pulse wireplumber pipewire-bin weston qt6-wayland
ARTWORK_PACKAGES := libcairo2-dev fonts-dejavu-core fonts-urw-base35 pkg-config
# The peer meter the running program's cost is measured against.
BENCH_PACKAGES := $(CHECK_PACKAGES) pavumeter

.PHONY: run check build windows package package-linux package-windows bench bench-process \
  soak artwork sanitize fuzz clean deps-build deps-check deps-artwork deps-windows deps-package \
  deps-bench

# Installs the named packages that are missing, or prints the command when not root.
define ensure_packages
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Missing packages. Run: sudo apt-get install$$missing"; exit 1; \
	  fi; \
	fi
endef

deps-build:
	$(call ensure_packages,$(BUILD_PACKAGES))
deps-check:
	$(call ensure_packages,$(CHECK_PACKAGES))
deps-artwork:
	$(call ensure_packages,$(ARTWORK_PACKAGES))
deps-windows:
	$(call ensure_packages,$(WINDOWS_PACKAGES))
deps-package:
	$(call ensure_packages,$(PACKAGE_PACKAGES))
deps-bench:
	$(call ensure_packages,$(BENCH_PACKAGES))

build: deps-build
	cmake -S . -B $(LINUX_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSWINGARM_WINDOWS_BUILD_DIR=$(CURDIR)/$(WINDOWS_BUILD) $(CMAKE_ARGS)
	cmake --build $(LINUX_BUILD) -j$(JOBS)

# The program alone, without the tests and their packages.
RUN_BUILD := build/run
run: deps-build
	cmake -S . -B $(RUN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWINGARM_TESTS=OFF \
	  -DSWINGARM_BENCH=OFF
	cmake --build $(RUN_BUILD) -j$(JOBS) --target swingarm
	$(RUN_BUILD)/app/swingarm

windows: deps-windows
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake -DSWINGARM_WERROR=ON
	cmake --build $(WINDOWS_BUILD) -j$(JOBS)

# build/linux/swingarm_<version>_amd64.deb and build/windows/swingarm-<version>-win64.zip.
package: package-linux package-windows
package-linux: build deps-package
	cd $(LINUX_BUILD) && cpack
package-windows: windows
	cd $(WINDOWS_BUILD) && cpack

check: deps-check
	$(MAKE) windows
	$(MAKE) build CMAKE_ARGS="-DSWINGARM_WERROR=ON"
	$(MAKE) sanitize
	$(MAKE) fuzz
	cd $(LINUX_BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 900

# Unit tests under AddressSanitizer + UndefinedBehaviorSanitizer, then ThreadSanitizer.
sanitize: deps-check
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSWINGARM_PROGRAM=OFF \
	  -DSWINGARM_BENCH=OFF -DSWINGARM_SANITIZE=address,undefined -DSWINGARM_WERROR=ON
	cmake --build $(SANITIZE_BUILD) -j$(JOBS) --target unit_tests
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j$(JOBS) -L unit
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSWINGARM_PROGRAM=OFF \
	  -DSWINGARM_BENCH=OFF -DSWINGARM_SANITIZE=thread -DSWINGARM_WERROR=ON
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target unit_tests
	cd $(TSAN_BUILD) && ctest --output-on-failure -j$(JOBS) -L unit

# The settings loader under libFuzzer with AddressSanitizer and UBSan, for FUZZ_SECONDS each:
# over a store in memory, then through the real settings file and its store.
FUZZ_SECONDS ?= 60
FUZZ_BUILD := build/fuzz
# $(1): target, $(2): dictionary, $(3): what it fuzzes, $(4): extra corpus folders (seeds).
define run_fuzzer
	mkdir -p $(FUZZ_BUILD)/corpus_$(1) $(FUZZ_BUILD)/tmp
	@echo "Fuzzing $(3) for $(FUZZ_SECONDS) s (log: $(FUZZ_BUILD)/$(1).log)"
	@TMPDIR=$(CURDIR)/$(FUZZ_BUILD)/tmp $(FUZZ_BUILD)/$(1) -max_total_time=$(FUZZ_SECONDS) \
	  -timeout=10 -dict=$(2) -artifact_prefix=$(FUZZ_BUILD)/$(1)- -print_final_stats=1 \
	  $(FUZZ_BUILD)/corpus_$(1) $(4) > $(FUZZ_BUILD)/$(1).log 2>&1 \
	  || { tail -n 60 $(FUZZ_BUILD)/$(1).log; exit 1; }
	@tail -n 6 $(FUZZ_BUILD)/$(1).log
endef
fuzz: deps-check
	cmake -S tests/fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j$(JOBS)
	$(call run_fuzzer,settings_fuzz,tests/fuzz/settings.dict,the settings loader,)
	$(call run_fuzzer,settings_file_fuzz,tests/fuzz/settings_file.dict,the settings file,tests/fuzz/settings_file_seeds)

bench: build
	$(LINUX_BUILD)/tests/bench/swingarm_bench --benchmark_repetitions=5 \
	  --benchmark_report_aggregates_only=true

# BENCH_ARGS: further options, e.g. BENCH_ARGS="--runs 2 --seconds 15 --threads", or
# "--scale 1,2" for the Linux program at 2x as well.
bench-process: deps-bench build
	tests/bench/process_bench.py --build $(LINUX_BUILD) --windows-build $(WINDOWS_BUILD) \
	  $(BENCH_ARGS)

# The programs left running for SOAK_MINUTES with a moving needle while the audio server, the
# source, the device, the scale and the About box change around them (not part of check): fails
# when the Linux program's memory, threads, descriptors or CPU grow, its needle is not exact at
# the end or its saved settings are not the last chosen. Under Wine: reported only. The runs go
# side by side, each on its own display and servers; logs in build/soak.
SOAK_MINUTES ?= 30
SOAK_RUNS ?= pulseaudio pipewire wine
soak: build windows
	tests/e2e/soak.py --build $(LINUX_BUILD) --windows-build $(WINDOWS_BUILD) \
	  --minutes $(SOAK_MINUTES) --out build/soak $(SOAK_RUNS)

artwork: deps-artwork
	cmake -S tools/artwork -B build/artwork -DCMAKE_BUILD_TYPE=Release
	cmake --build build/artwork -j$(JOBS)
	build/artwork/artwork_gen --out $(CURDIR)

clean:
	rm -rf build
