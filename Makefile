# Two entry points for a fresh Debian machine: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
DATA_DIR ?= ./data
BIND ?= 127.0.0.1:8443
JOBS ?= $(shell nproc)

.PHONY: deps build windows run test test-windows-full test-sanitize bench clean

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The Windows programs, cross-built with MinGW-w64 (static: no MinGW DLL beside them).
WINDOWS_BUILD_DIR ?= build-windows
windows: deps
	cmake -S . -B $(WINDOWS_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/server/velmora-server --data-dir $(DATA_DIR) --bind $(BIND)

# The Windows leg runs under Wine in one private prefix and display per run.
test: build windows
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600
	cd $(WINDOWS_BUILD_DIR) && ctest --output-on-failure --timeout 600

# The server's whole Windows suite under Wine, once (not part of CI): the
# cross-built tests, and every black-box test of the Linux suite against
# velmora-server.exe (the CI leg runs a clinic day's selection of them).
test-windows-full: build windows
	cd $(WINDOWS_BUILD_DIR) && VELMORA_CLINIC_DAY_FILTER='*BlackBox*:*Server*Test*:ClinicDay*:HostileClients*:ReadHttp*:ReadLargeDownload*:WriteLargeUpload*:RestoreGate*:AdminBootstrap*:AdminUsers*:DataDirPrivacy*' \
		ctest --output-on-failure --timeout 3600 -R 'wine_session|server_windows'

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, in its own tree.
# Each allocation is unwound in full (the system's libraries have no frame
# pointers), so the leak suppressions can name the frames inside them.
SANITIZE_BUILD_DIR ?= build-sanitize
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD_DIR) -j $(JOBS)
	cd $(SANITIZE_BUILD_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitizer-leaks.supp \
		UBSAN_OPTIONS=print_stacktrace=1:suppressions=$(CURDIR)/scripts/sanitizer-undefined.supp \
		ctest --output-on-failure -j $(JOBS) --timeout 1200

bench: build
	./bench/run-all $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_BUILD_DIR) $(WINDOWS_BUILD_DIR)
