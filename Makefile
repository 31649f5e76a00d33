# Drives the CMake builds: `make run` shows the sample texture, `make test` runs the tests a change needs,
# `make check-all` every test there is (what CI runs), `make help` lists every target.
BUILD         ?= build
SAN_BUILD     ?= build-san
TSAN_BUILD    ?= build-tsan
PACKAGE_BUILD ?= build-package
PREFIX        ?= /usr/local
JOBS          ?= $(shell nproc)
SUDO          := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# apt's own output goes here, and is shown only when apt fails.
APT_LOG       ?= $(abspath $(BUILD))/apt.log
# The CMake builds' own makes would otherwise print every folder they enter and leave.
MAKEFLAGS     += --no-print-directory

# What a new Debian machine may lack, by purpose. Each target installs only the lists it needs.
# valgrind's header, found when the build is configured, has the image code tell memcheck which pages it
# made zero; every target that builds the library installs it first. It also runs the memcheck test.
# GLUT's development files are libglut-dev from Debian 12 on, freeglut3-dev on Debian 11.
VIEWER_PACKAGES  := cmake make g++ libgl-dev libglut-dev|freeglut3-dev libgl1-mesa-dri valgrind
# What `make test`'s tests need: GoogleTest, libpng and OpenSSL for the unit tests, pkg-config (configuring
# the tests looks for it, for the installed-package test), EGL, Xlib and Xvfb for the GL and window tests, and
# stb_image and Pillow, the peers the general reader's files and the writer's are compared with.
TEST_PACKAGES    := pkg-config libgtest-dev libgmock-dev libpng-dev libssl-dev \
                    libegl-dev libegl-mesa0 libx11-dev xvfb libstb-dev python3-pil
# clang and its sanitizer and libFuzzer runtimes; llvm brings the symbolizer that the sanitizers' reports name
# their frames with (without it they warn, and the viewer must print nothing).
SANITIZE_PACKAGES := clang libclang-rt-dev llvm
# The allocators the allocation tests of `make check-all` read under besides glibc's.
ALLOCATOR_PACKAGES := libjemalloc2 libgoogle-perftools4 libtcmalloc-minimal4 libmimalloc2.0
BENCH_PACKAGES   := libbenchmark-dev libstb-dev xvfb xauth
PACKAGE_PACKAGES := dpkg-dev file lintian pkg-config
# Cross compilers, qemu-user and wine for the cross-target checks (label check-all-cross).
CROSS_PACKAGES := qemu-user g++-s390x-linux-gnu g++-powerpc-linux-gnu g++-i686-linux-gnu \
                  g++-arm-linux-gnueabihf g++-aarch64-linux-gnu g++-mingw-w64-x86-64 wine wine64
# `deps-test`: what `make test` uses; `deps-build`: what `make build` compiles against and its tests run with;
# `deps`: everything, what `make check-all` uses.
TEST_ALL_PACKAGES := $(VIEWER_PACKAGES) $(TEST_PACKAGES) $(SANITIZE_PACKAGES)
BUILD_EXTRA_PACKAGES := $(TEST_PACKAGES) $(BENCH_PACKAGES) $(ALLOCATOR_PACKAGES)
DEPS_PACKAGES    := $(VIEWER_PACKAGES) $(BUILD_EXTRA_PACKAGES) $(SANITIZE_PACKAGES) $(PACKAGE_PACKAGES) \
                    $(CROSS_PACKAGES)
# The tests' CMake files need this version (GTest::gtest_main, find_program(NO_CACHE)).
TEST_CMAKE       := 3.21

# Every configure of $(BUILD) names every part, so whatever an earlier target left in its cache, each target
# gets the parts it needs. `make check-all` requires all of them; `make build` the viewer, and the tests,
# benchmarks and fuzz targets where the machine has what they need (AUTO: on Debian 11, whose CMake is too old
# for the tests, they are left out, saying so); `make test` the viewer and the tests, and the benchmarks only
# where they are installed; `make run` and `make install` the viewer.
ALL_PARTS   := -DMORVANE_VIEWER=ON -DMORVANE_TESTS=ON -DMORVANE_BENCH=ON -DMORVANE_FUZZ=AUTO
BUILD_PARTS := -DMORVANE_VIEWER=ON -DMORVANE_TESTS=AUTO -DMORVANE_BENCH=AUTO -DMORVANE_FUZZ=AUTO
TEST_PARTS  := -DMORVANE_VIEWER=ON -DMORVANE_TESTS=ON -DMORVANE_BENCH=AUTO -DMORVANE_FUZZ=AUTO
VIEWER_ONLY := -DMORVANE_VIEWER=ON -DMORVANE_TESTS=AUTO -DMORVANE_BENCH=AUTO -DMORVANE_FUZZ=AUTO
# The sanitizer build: everything but the benchmarks for `make sanitize` and `make check-all`; for
# `make test`, which would spend a minute of two cores on the viewer's build and its GL and window tests under
# the sanitizers (the plain build runs them), not the viewer: the image code, the tool, the examples, their
# tests and the fuzz targets. Turning the viewer on and off adds and removes its targets and rebuilds nothing.
SAN_ALL_PARTS  := -DMORVANE_SANITIZE=ON -DMORVANE_VIEWER=ON -DMORVANE_BENCH=OFF -DMORVANE_TESTS=ON -DMORVANE_FUZZ=ON
SAN_TEST_PARTS := -DMORVANE_SANITIZE=ON -DMORVANE_VIEWER=OFF -DMORVANE_BENCH=OFF -DMORVANE_TESTS=ON -DMORVANE_FUZZ=ON
# `make test` leaves the tests labelled check-all-... to `make check-all` (tests/README.md says why, each).
TEST_SELECTION := -LE '^check-all-'
CTEST := ctest -j $(JOBS) --output-on-failure

# When this make started, in seconds: `make test` and `make check-all` end with the time from here and what
# apt fetched meanwhile (each apt run adds "STARTED BYTES" to APT_FETCHED).
STARTED     := $(shell date +%s)
APT_FETCHED ?= $(abspath $(BUILD))/apt-fetched.txt

.PHONY: all help deps deps-viewer deps-test deps-build deps-package build sanitize test check-all run bench \
        install uninstall package clean

all: build ## the same as `make build`

help: ## this list
	@echo "make TARGET [BUILD=$(BUILD)] [PREFIX=$(PREFIX)] [JOBS=$(JOBS)]; the building targets first install, with apt, what they need:"
	@sed -n 's/^\([a-z-]*\):.*## \(.*\)/\1|\2/p' $(MAKEFILE_LIST) | \
	  sed 's/$$(BUILD)/$(BUILD)/g; s/$$(SAN_BUILD)/$(SAN_BUILD)/g; s/$$(TSAN_BUILD)/$(TSAN_BUILD)/g; s/$$(PACKAGE_BUILD)/$(PACKAGE_BUILD)/g; s/$$(PREFIX)/$(subst /,\/,$(PREFIX))/g' | \
	  awk -F'|' '{ printf "  %-13s %s\n", $$1, $$2 }'

# $(call install-missing,REQUIRED,OPTIONAL,TARGET[,CMAKE]): installs those of REQUIRED and OPTIONAL that are
# not installed yet. An entry "a|b" is one package of two names, met by either: when neither is installed,
# the first that apt has a candidate for, once its lists are updated (a new machine has none), is installed.
# A missing OPTIONAL package that apt does not offer is skipped, and named; a REQUIRED one, or a CMake older
# than CMAKE (installed, or the one apt would install), stops TARGET with exit status 2 before anything is
# installed, in one sentence that names what is missing.
define install-missing
	@set -e; need_cmake='$(4)'; \
	installed() { for name in $$(echo "$$1" | tr '|' ' '); do \
	  dpkg-query -W -f='$${Status}\n' $$name 2>/dev/null | grep -q 'install ok installed' && return 0; done; return 1; }; \
	offered() { for name in $$(echo "$$1" | tr '|' ' '); do \
	  apt-cache policy $$name 2>/dev/null | grep -q 'Candidate: [^(]' && { echo $$name; return 0; }; done; return 1; }; \
	older() { [ -n "$$1" ] && [ "$$(printf '%s\n%s\n' "$$need_cmake" "$$1" | sort -V | head -n1)" != "$$need_cmake" ]; }; \
	stop() { what=$$(echo $$cmake_lacking$${cmake_lacking:+$${lacking:+, and }}$${lacking:+packages apt does not offer here:$$lacking}); \
	  echo "make $(3) needs $$what (Debian 12 and newer have them); nothing was installed."; exit 2; }; \
	required=$$(for p in $(foreach p,$(sort $(1)),'$(p)'); do installed "$$p" || echo "$$p"; done); \
	optional=$$(for p in $(foreach p,$(sort $(filter-out $(1),$(2))),'$(p)'); do installed "$$p" || echo "$$p"; done); \
	have_cmake=$$(cmake --version 2>/dev/null | sed -n 's/^cmake version \([0-9.]*\).*/\1/p'); \
	cmake_lacking= lacking=; \
	if [ -n "$$need_cmake" ] && older "$$have_cmake"; then cmake_lacking="CMake $$need_cmake or newer, where this is $$have_cmake"; fi; \
	if [ -z "$$required$$optional" ]; then [ -z "$$cmake_lacking" ] || stop; exit 0; fi; \
	mkdir -p "$(dir $(APT_LOG))" "$(dir $(APT_FETCHED))"; \
	tally() { awk -v started=$(STARTED) '/^Fetched / { n = $$2; gsub(",", "", n); \
	  u = $$3 == "GB" ? 1e9 : $$3 == "MB" ? 1e6 : $$3 == "kB" ? 1e3 : 1; s += n * u } \
	  END { printf "%s %d\n", started, s }' "$(APT_LOG)" >> "$(APT_FETCHED)"; }; \
	$(SUDO) apt-get update -q > "$(APT_LOG)" 2>&1 || { tally; cat "$(APT_LOG)"; \
	  echo "apt-get update failed; its output is above and in $(APT_LOG)"; exit 1; }; \
	tally; \
	names=; \
	for p in $$required; do name=$$(offered "$$p") && names="$$names $$name" || lacking="$$lacking $${p%%|*}"; done; \
	if [ -n "$$need_cmake" ] && [ -z "$$have_cmake" ]; then \
	  offer=$$(apt-cache policy cmake 2>/dev/null | sed -n 's/^ *Candidate: \([0-9.]*\).*/\1/p'); \
	  if older "$$offer"; then cmake_lacking="CMake $$need_cmake or newer, where this system's apt offers $$offer"; fi; fi; \
	[ -z "$$lacking$$cmake_lacking" ] || stop; \
	skipped=; \
	for p in $$optional; do name=$$(offered "$$p") && names="$$names $$name" || skipped="$$skipped $${p%%|*}"; done; \
	[ -z "$$skipped" ] || echo "Skipped, as apt does not offer them here (only tests and benchmarks need them):$$skipped"; \
	[ -n "$$names" ] || exit 0; \
	echo "Installing:$$names (apt's output: $(APT_LOG))"; \
	$(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$names \
	  > "$(APT_LOG)" 2>&1 || { tally; cat "$(APT_LOG)"; echo "apt-get failed; its output is above and in $(APT_LOG)"; \
	  exit 1; }; \
	tally
endef

# $(call tests-then-report,TARGET,DIR...): runs each DIR's tests (TEST_SELECTION as the target sets it), all
# of them even where one fails, then the last line of `make test` and `make check-all`: the time since this
# make started and what apt fetched meanwhile; fails when any tests did.
define tests-then-report
	@failed=; for dir in $(2); do echo "cd $$dir && $(CTEST) $(TEST_SELECTION)"; \
	  (cd $$dir && $(CTEST) $(TEST_SELECTION)) || failed="$$failed $$dir"; done; \
	seconds=$$(( $$(date +%s) - $(STARTED) )); \
	bytes=$$(awk -v started=$(STARTED) '$$1 == started { s += $$2 } END { print s + 0 }' "$(APT_FETCHED)" 2>/dev/null || echo 0); \
	echo "make $(1)$${failed:+ failed: tests failed in$$failed;} took $$((seconds / 60)) min $$((seconds % 60)) s, installing included; apt fetched $$(awk -v b=$$bytes 'BEGIN { printf "%.1f MB", b / 1e6 }')."; \
	[ -z "$$failed" ]
endef

deps: ## install every package that `make check-all` uses
	$(call install-missing,$(DEPS_PACKAGES),,deps,$(TEST_CMAKE))

deps-viewer: ## install what the viewer needs: compiler, CMake, GL, GLUT, Mesa, valgrind's header
	$(call install-missing,$(VIEWER_PACKAGES),,deps-viewer)

deps-test: ## install what `make test` needs: the viewer's packages, the tests', clang and its runtimes
	$(call install-missing,$(TEST_ALL_PACKAGES),,test,$(TEST_CMAKE))

deps-build: ## install what `make build` needs: the viewer's packages and, where apt has them, the tests' and the benchmarks'
	$(call install-missing,$(VIEWER_PACKAGES),$(BUILD_EXTRA_PACKAGES),build)

deps-package: ## install what `make package` needs
	$(call install-missing,$(VIEWER_PACKAGES) $(PACKAGE_PACKAGES),,package)

build: deps-build ## build the viewer, the library, morvane-tga, the tests and the benchmarks in $(BUILD)/
	cmake -S . -B $(BUILD) $(BUILD_PARTS)
	cmake --build $(BUILD) -j $(JOBS)

# Everything but the benchmarks under AddressSanitizer and UndefinedBehaviorSanitizer: the image code, the
# texture set-up and the viewer, their unit, GL and window tests, and the fuzz targets.
sanitize: ## build all but the benchmarks with clang under the sanitizers in $(SAN_BUILD)/
	$(call install-missing,$(TEST_ALL_PACKAGES),,sanitize,$(TEST_CMAKE))
	CXX=clang++ cmake -S . -B $(SAN_BUILD) $(SAN_ALL_PARTS)
	cmake --build $(SAN_BUILD) -j $(JOBS)

# The sanitizer build's tests first: its brief fuzz runs take the longest.
test: deps-test ## build in $(BUILD)/ and, under the sanitizers, in $(SAN_BUILD)/, and run the tests a change needs
	cmake -S . -B $(BUILD) $(TEST_PARTS)
	cmake --build $(BUILD) -j $(JOBS)
	CXX=clang++ cmake -S . -B $(SAN_BUILD) $(SAN_TEST_PARTS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	$(call tests-then-report,test,$(SAN_BUILD) $(BUILD))

check-all: TEST_SELECTION :=
check-all: ## `make test`'s builds with every part, every test of each, ThreadSanitizer, `make package` (what CI runs)
	$(call install-missing,$(DEPS_PACKAGES),,check-all,$(TEST_CMAKE))
	cmake -S . -B $(BUILD) $(ALL_PARTS)
	cmake --build $(BUILD) -j $(JOBS)
	CXX=clang++ cmake -S . -B $(SAN_BUILD) $(SAN_ALL_PARTS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	@# Where clang can build and run a program under ThreadSanitizer, a third build: the image code and the
	@# thread test alone.
	@check=$$(mktemp) && if echo 'int main() { return 0; }' | clang++ -fsanitize=thread -x c++ - -o $$check \
	    2>/dev/null && $$check; then rm -f $$check; \
	  echo "ThreadSanitizer build in $(TSAN_BUILD):"; \
	  CXX=clang++ cmake -S . -B $(TSAN_BUILD) -DMORVANE_TSAN=ON && cmake --build $(TSAN_BUILD) -j $(JOBS) && \
	  cd $(TSAN_BUILD) && $(CTEST); \
	else rm -f $$check; \
	  echo "Thread test not run under ThreadSanitizer: clang++ -fsanitize=thread fails (clang, libclang-rt-dev)"; fi
	$(MAKE) package STARTED=$(STARTED)
	$(call tests-then-report,check-all,$(SAN_BUILD) $(BUILD))

# Only the viewer and the tool are built; the other parts are decided by what is installed (AUTO).
run: deps-viewer ## build only the viewer and morvane-tga, and show the sample picture
	cmake -S . -B $(BUILD) $(VIEWER_ONLY)
	cmake --build $(BUILD) --target morvane morvane_tga -j $(JOBS)
	cd sample && $(abspath $(BUILD))/morvane

bench: build ## `make build`, then run the benchmarks
	cmake --build $(BUILD) --target morvane_bench -j $(JOBS)

# $(call as-owner,DIR): what runs a command that writes under DIR: sudo when not root and DIR (or the folder it
# would be made in) is not writable.
as-owner = $(shell d=$(1); while [ ! -e "$$d" ]; do d=$$(dirname "$$d"); done; [ -w "$$d" ] || echo $(SUDO))

install: deps-viewer ## install the library, its headers, CMake and pkg-config packages, the viewer and morvane-tga under $(PREFIX)
	cmake -S . -B $(BUILD) $(VIEWER_ONLY)
	cmake --build $(BUILD) --target morvane_installed -j $(JOBS)
	$(call as-owner,$(PREFIX)) cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what the last `make install` or `cmake --install $(BUILD)` put down: every file its manifest lists,
# then, deepest first, each folder on the way to those files that the install made (install_created_folders.txt,
# cmake/InstallFolders.cmake) and that is left empty; a folder that was there before the install stays. The
# manifest has no final newline, so its files are counted by grep, not wc -l.
uninstall: ## remove what the last `make install` (or `cmake --install $(BUILD)`) installed, and the folders it made
	@manifest=$(BUILD)/install_manifest.txt; record=$(BUILD)/install_created_folders.txt; \
	if [ ! -f "$$manifest" ]; then echo "Nothing to uninstall: no $$manifest"; exit 0; fi; \
	made=$$record; [ -f "$$made" ] || made=/dev/null; \
	folders=$$(awk 'FILENAME == ARGV[1] { made[$$0] = 1; next } \
	  { p = $$0; while (sub(/\/[^\/]*$$/, "", p) && p != "") up[p] = 1 } \
	  END { for (p in up) { q = p; do if (q in made) { print p; break } while (sub(/\/[^\/]*$$/, "", q) && q != "") } }' \
	  "$$made" "$$manifest" | LC_ALL=C sort -r); \
	first=$$(head -n1 "$$manifest"); \
	sudo=$$(d=$$(dirname "$$first"); while [ ! -e "$$d" ]; do d=$$(dirname "$$d"); done; [ -w "$$d" ] || echo $(SUDO)); \
	echo "Removing the $$(grep -c '' "$$manifest") files listed in $$manifest, then the folders the install made that this leaves empty"; \
	xargs -r -d '\n' $$sudo rm -f -- < "$$manifest" && \
	printf '%s\n' "$$folders" | while IFS= read -r d; do \
	  if [ -d "$$d" ]; then $$sudo rmdir --ignore-fail-on-non-empty -- "$$d" || exit 1; fi; done && \
	rm -f "$$manifest" "$$record"

# $(call deb-buildflags,CXXFLAGS): the flags a Debian package build uses, hardening included; read by
# dpkg-buildflags (dpkg-dev) when the recipe runs, so after deps-package has installed it.
deb-buildflags = $(shell DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get $(1))

# Three Debian packages for /usr (the library, its development files, the viewer), each checked by lintian:
# an error fails the target, warnings are shown; then a program linked with -static against the development
# package's files alone. MORVANE_MAINTAINER="Name <address>" names their maintainer for that run; without it
# the cache entry is dropped, so cmake/Package.cmake's placeholder applies again.
package: deps-package ## make the three Debian packages in $(PACKAGE_BUILD)/, checked by lintian
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
	  -DMORVANE_VIEWER=ON -DMORVANE_TESTS=OFF -DMORVANE_BENCH=OFF -DMORVANE_FUZZ=OFF -DMORVANE_REQUIRE_MEMCHECK=ON \
	  -DCMAKE_CXX_FLAGS="$(call deb-buildflags,CPPFLAGS) $(call deb-buildflags,CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(call deb-buildflags,LDFLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$(call deb-buildflags,LDFLAGS)" \
	  $(if $(MORVANE_MAINTAINER),-DMORVANE_MAINTAINER="$(MORVANE_MAINTAINER)",-UMORVANE_MAINTAINER)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -f $(PACKAGE_BUILD)/*.deb
	cd $(PACKAGE_BUILD) && cpack -G DEB
	lintian --fail-on error $(PACKAGE_BUILD)/*.deb
	@# The development package alone links a program with -static: unpacked, its static library and headers.
	rm -rf $(PACKAGE_BUILD)/unpacked $(PACKAGE_BUILD)/static-consumer
	dpkg-deb -x $(PACKAGE_BUILD)/libmorvane-image-dev_*.deb $(PACKAGE_BUILD)/unpacked
	mkdir -p $(PACKAGE_BUILD)/static-consumer
	@# The libraries it links are those its pkg-config module names for a static link.
	libdir=$(PACKAGE_BUILD)/unpacked/usr/lib/$$(dpkg-architecture -qDEB_HOST_MULTIARCH) && \
	  $${CXX:-g++} -std=c++17 -Wall -Wextra -static -DMORVANE_INSTALLED_CONSUMER tests/package/consumer/main.cpp \
	  -I$(PACKAGE_BUILD)/unpacked/usr/include -L$$libdir \
	  $$(PKG_CONFIG_LIBDIR=$$libdir/pkgconfig pkg-config --static --libs-only-l morvane-image) \
	  -o $(PACKAGE_BUILD)/static-consumer/consumer
	cd $(PACKAGE_BUILD)/static-consumer && ./consumer
	@echo "lintian found no error in:"; ls $(abspath $(PACKAGE_BUILD))/*.deb

clean: ## remove $(BUILD)/, $(SAN_BUILD)/, $(TSAN_BUILD)/ and $(PACKAGE_BUILD)/
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(PACKAGE_BUILD)
