# Fendrilo — one command for each job. Every target installs what is missing first.
#   make run      build and start Fendrilo
#   make test     build and run every test (unit, HTTP, process and browser tests, and the
#                 Windows build's tests under wine)
#   make windows  cross-compile the Windows executable: build-win/fendrilo.exe
#   make windows-relink-kit  what relinking the Windows executable needs (LGPL libraries)
#   make bench    build and run the benchmarks
#   make package  build the Debian package fendrilo_<version>_amd64.deb, written to this folder
#   make test-tsan  build the server's tests with ThreadSanitizer and run them (not part of
#                 `make test`): the HTTP layer under pressure, workers, thumbnails, endpoints
#   make fuzz     build the fuzz targets and run each for FUZZ_SECONDS seconds (not part of
#                 `make test`); FUZZ_TARGETS picks some of: probe decode body webp tiff bmp heif orientation

BUILD     ?= build
WIN_BUILD ?= build-win
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
JOBS      ?= $(shell nproc)
SUDO      := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Debian packages that building and testing need.
DEB_PACKAGES := cmake g++ make pkg-config \
	libboost-dev nlohmann-json3-dev \
	libjpeg62-turbo-dev libspng-dev libgif-dev libssl-dev libglib2.0-dev \
	libheif-dev libwebp-dev libtiff-dev \
	libgtest-dev libgmock-dev libbenchmark-dev \
	chromium fonts-noto-color-emoji xdg-utils \
	g++-mingw-w64-x86-64-posix nasm libz-mingw-w64-dev dpkg-dev librsvg2-bin icoutils wine64 \
	clang-14 libclang-rt-14-dev
# The Windows build's AV1 decoder (dav1d) builds with meson only.
DEB_PACKAGES += meson ninja-build
# The session-bus tests run a bus daemon of their own.
DEB_PACKAGES += dbus-daemon
# The Trash tests make a small ext4 volume of their own (as root, where mounting works).
DEB_PACKAGES += e2fsprogs mount
# The deletion and keep tests show a folder through a FUSE view of it (as root).
DEB_PACKAGES += bindfs
# The Debian package (make package) and its test: CPack's shlibdeps, the icon, the checkers.
DEB_PACKAGES += dpkg-dev file librsvg2-bin lintian appstream desktop-file-utils
# The reference program of the exact-copies benchmark (make bench).
DEB_PACKAGES += jdupes

.PHONY: all deps build run e2e-deps test test-tsan windows windows-relink-kit test-windows bench package fuzz clean

all: build

# Installs the Debian packages that are not there yet; a no-op on a machine that has them.
deps:
	@missing=""; \
	for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || missing="$$missing nodejs npm"; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/fendrilo

# The browser tests' npm packages come from tests/e2e/package-lock.json; reinstalled when it changes.
# The page's benchmark drives chromium with them too.
e2e-deps:
	cd tests/e2e && { [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; }

test: build e2e-deps
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-windows

# The server's tests under ThreadSanitizer: any data race it sees fails the test that ran
# into it. TSAN_TESTS picks the test suites (a ctest regular expression).
TSAN_TESTS ?= ^(HttpServer|ServerUnderPressure|Workers|Thumbnail|FullImage|Guard|Routes|Items|Scan|Delete|Undo)\.
$(TSAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENDRILO_SANITIZE=thread

test-tsan: deps $(TSAN_BUILD)/CMakeCache.txt
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target fendrilo_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# Windows: cross-compiled with mingw-w64; the codec libraries are built from Debian's source
# packages, fetched by the configure step. The tests run under wine, headless.
$(WIN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/windows/toolchain.cmake -DCMAKE_BUILD_TYPE=Release

windows: deps $(WIN_BUILD)/CMakeCache.txt
	cmake --build $(WIN_BUILD) -j $(JOBS) --target fendrilo

# The relinking kit of the Windows executable, for its LGPL libraries (libheif, libde265):
# $(WIN_BUILD)/fendrilo-relink-kit.tar.xz, with a README on how to relink.
windows-relink-kit: windows
	cmake --build $(WIN_BUILD) -j $(JOBS) --target relink_kit

test-windows: windows
	cmake --build $(WIN_BUILD) -j $(JOBS)
	cd $(WIN_BUILD) && ctest --output-on-failure

bench: build e2e-deps
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	./$(BUILD)/bench/fendrilo_bench

# CPack works in the build folder and writes the package here, where the README's install
# command expects it.
package: build
	cd $(BUILD) && cpack -G DEB -D CPACK_OUTPUT_FILE_PREFIX=$(CURDIR)

# Fuzzing with clang's libFuzzer under the address and undefined-behaviour sanitizers. Each
# target starts from the corpus in $(FUZZ_BUILD)/corpus (seeded with generated pictures and
# bodies, and kept between runs); what fails lands in $(FUZZ_BUILD)/findings/TARGET/. A run
# longer than 10 s or above 4 GB of memory counts as a failure too.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= probe decode body webp tiff bmp heif orientation

$(FUZZ_BUILD)/CMakeCache.txt:
	CC=clang-14 CXX=clang++-14 cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

fuzz: deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp $(FUZZ_BUILD)/fuzz_seeds $(FUZZ_BUILD)/corpus
	for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/findings/$$t && \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp $(FUZZ_BUILD)/fuzz_$$t $(FUZZ_BUILD)/corpus/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/findings/$$t/ || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(WIN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)
