# Drives the CMake builds: `make run` shows the sample texture, `make test` runs every test, `make help` lists
# every target.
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
# The allocators the allocation tests read under besides glibc's; stb_image and Pillow, the peers the general
# reader's files are compared with.
TEST_PACKAGES    := pkg-config libgtest-dev libgmock-dev libpng-dev libssl-dev \
                    libegl-dev libegl-mesa0 libx11-dev xvfb \
                    libjemalloc2 libgoogle-perftools4 libtcmalloc-minimal4 libmimalloc2.0 \
                    libstb-dev python3-pil
# llvm brings the symbolizer that the sanitizers' reports name their frames with (without it they warn,
# and the viewer must print nothing).
SANITIZE_PACKAGES := clang libclang-rt-dev llvm
BENCH_PACKAGES   := libbenchmark-dev libstb-dev xvfb xauth
PACKAGE_PACKAGES := dpkg-dev file lintian
# Cross compilers, qemu-user and wine for the cross-target checks (ctest -L cross).
CROSS_PACKAGES := qemu-user g++-s390x-linux-gnu g++-powerpc-linux-gnu g++-i686-linux-gnu \
                  g++-arm-linux-gnueabihf g++-aarch64-linux-gnu g++-mingw-w64-x86-64 wine wine64
# `deps`: everything `make test` and `make bench` use; `deps-build`: what `make build` compiles against.
BUILD_PACKAGES   := $(VIEWER_PACKAGES) $(TEST_PACKAGES) $(BENCH_PACKAGES)
DEPS_PACKAGES    := $(BUILD_PACKAGES) $(SANITIZE_PACKAGES) $(CROSS_PACKAGES)

# Every configure of $(BUILD) names every part, so whatever an earlier target left in its cache, each target
# gets the parts it needs: `make build` (and so `make test` and `make bench`) all of them, `make run` and
# `make install` the viewer and whatever else the machine has the packages for.
ALL_PARTS  := -DMORVANE_VIEWER=ON -DMORVANE_TESTS=ON -DMORVANE_BENCH=ON -DMORVANE_FUZZ=AUTO
VIEWER_ONLY := -DMORVANE_VIEWER=ON -DMORVANE_TESTS=AUTO -DMORVANE_BENCH=AUTO -DMORVANE_FUZZ=AUTO

.PHONY: all help deps deps-viewer deps-build deps-package build sanitize test run bench install uninstall \
        package clean

all: build ## the same as `make build`

help: ## this list
	@echo "make TARGET [BUILD=$(BUILD)] [PREFIX=$(PREFIX)] [JOBS=$(JOBS)]; the building targets first install, with apt, what they need:"
	@sed -n 's/^\([a-z-]*\):.*## \(.*\)/\1|\2/p' $(MAKEFILE_LIST) | \
	  sed 's/$$(BUILD)/$(BUILD)/g; s/$$(SAN_BUILD)/$(SAN_BUILD)/g; s/$$(TSAN_BUILD)/$(TSAN_BUILD)/g; s/$$(PACKAGE_BUILD)/$(PACKAGE_BUILD)/g; s/$$(PREFIX)/$(subst /,\/,$(PREFIX))/g' | \
	  awk -F'|' '{ printf "  %-13s %s\n", $$1, $$2 }'

# $(call install-missing,PACKAGES): installs those of PACKAGES that are not installed yet. An entry "a|b" is
# one package of two names, met by either: when neither is installed, the first that apt has a candidate for,
# once its lists are updated (a new machine has none), is installed.
define install-missing
	@missing=$$(for p in $(foreach p,$(sort $(1)),'$(p)'); do \
	  for name in $$(echo "$$p" | tr '|' ' '); do \
	    dpkg-query -W -f='$${Status}\n' $$name 2>/dev/null | grep -q 'install ok installed' && continue 2; done; \
	  echo "$$p"; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing "(apt's output: $(APT_LOG))"; \
	  mkdir -p "$(dir $(APT_LOG))"; \
	  { $(SUDO) apt-get update -q && \
	    names=$$(for p in $$missing; do \
	      for name in $$(echo "$$p" | tr '|' ' '); do \
	        apt-cache policy $$name 2>/dev/null | grep -q 'Candidate: [^(]' && { echo $$name; continue 2; }; done; \
	      echo "$${p%%|*}"; done) && \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$names; \
	  } > "$(APT_LOG)" 2>&1 || { cat "$(APT_LOG)"; echo "apt-get failed; its output is above and in $(APT_LOG)"; \
	    exit 1; }; \
	fi
endef

deps: ## install every package that `make test` and `make bench` use
	$(call install-missing,$(DEPS_PACKAGES))

deps-viewer: ## install what the viewer needs: compiler, CMake, GL, GLUT, Mesa, valgrind's header
	$(call install-missing,$(VIEWER_PACKAGES))

deps-build: ## install what `make build` needs: the viewer's packages, the tests' and the benchmarks'
	$(call install-missing,$(BUILD_PACKAGES))

deps-package: ## install what `make package` needs
	$(call install-missing,$(VIEWER_PACKAGES) $(PACKAGE_PACKAGES))

build: deps-build ## build the viewer, the library, the tests and the benchmarks in $(BUILD)/
	cmake -S . -B $(BUILD) $(ALL_PARTS)
	cmake --build $(BUILD) -j $(JOBS)

# Everything but the benchmarks under AddressSanitizer and UndefinedBehaviorSanitizer: the image code, the
# texture set-up and the viewer, their unit, GL and window tests, and the fuzz targets.
sanitize: ## build all but the benchmarks with clang under the sanitizers in $(SAN_BUILD)/
	$(call install-missing,$(VIEWER_PACKAGES) $(TEST_PACKAGES) $(SANITIZE_PACKAGES))
	CXX=clang++ cmake -S . -B $(SAN_BUILD) -DMORVANE_SANITIZE=ON -DMORVANE_VIEWER=ON -DMORVANE_BENCH=OFF \
	  -DMORVANE_TESTS=ON -DMORVANE_FUZZ=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)

test: deps ## build three ways (plain, sanitizers, ThreadSanitizer) and run every test (what CI runs)
	$(MAKE) build sanitize
	cd $(SAN_BUILD) && ctest -j $(JOBS) --output-on-failure
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure
	@# Third, where clang can build and run a program under ThreadSanitizer: the image code and the thread
	@# test alone, in a build of their own.
	@check=$$(mktemp) && if echo 'int main() { return 0; }' | clang++ -fsanitize=thread -x c++ - -o $$check \
	    2>/dev/null && $$check; then rm -f $$check; \
	  echo "ThreadSanitizer build in $(TSAN_BUILD):"; \
	  CXX=clang++ cmake -S . -B $(TSAN_BUILD) -DMORVANE_TSAN=ON && cmake --build $(TSAN_BUILD) -j $(JOBS) && \
	  cd $(TSAN_BUILD) && ctest -j $(JOBS) --output-on-failure; \
	else rm -f $$check; \
	  echo "Thread test not run under ThreadSanitizer: clang++ -fsanitize=thread fails (clang, libclang-rt-dev)"; fi

# Only the viewer is built; the other parts are decided by what is installed (AUTO).
run: deps-viewer ## build only the viewer and show the sample picture
	cmake -S . -B $(BUILD) $(VIEWER_ONLY)
	cmake --build $(BUILD) --target morvane -j $(JOBS)
	cd sample && $(abspath $(BUILD))/morvane

bench: build ## `make build`, then run the benchmarks
	cmake --build $(BUILD) --target morvane_bench -j $(JOBS)

# $(call as-owner,DIR): what runs a command that writes under DIR: sudo when not root and DIR (or the folder it
# would be made in) is not writable.
as-owner = $(shell d=$(1); while [ ! -e "$$d" ]; do d=$$(dirname "$$d"); done; [ -w "$$d" ] || echo $(SUDO))

install: deps-viewer ## install the library, its headers, CMake and pkg-config packages, the viewer and morvane-tga under $(PREFIX)
	cmake -S . -B $(BUILD) $(VIEWER_ONLY)
	cmake --build $(BUILD) --target morvane_image morvane morvane_tga -j $(JOBS)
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
# an error fails the target, warnings are shown. MORVANE_MAINTAINER="Name <address>" names their maintainer
# for that run; without it the cache entry is dropped, so cmake/Package.cmake's placeholder applies again.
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
	@echo "lintian found no error in:"; ls $(abspath $(PACKAGE_BUILD))/*.deb

clean: ## remove $(BUILD)/, $(SAN_BUILD)/, $(TSAN_BUILD)/ and $(PACKAGE_BUILD)/
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(PACKAGE_BUILD)
