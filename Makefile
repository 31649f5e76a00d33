# Drives the CMake builds: `make run` shows the sample texture, `make test` runs every test.
BUILD         ?= build
SAN_BUILD     ?= build-san
PACKAGE_BUILD ?= build-package
JOBS          ?= $(shell nproc)
SUDO          := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# The CMake builds' own makes would otherwise print every folder they enter and leave.
MAKEFLAGS     += --no-print-directory

# What a new Debian machine may lack, by purpose. Each target installs only the lists it needs.
VIEWER_PACKAGES  := cmake make g++ libgl-dev libglut-dev libgl1-mesa-dri
TEST_PACKAGES    := pkg-config libgtest-dev libgmock-dev libpng-dev libssl-dev \
                    libegl-dev libegl-mesa0 libx11-dev xvfb
# llvm brings the symbolizer that the sanitizers' reports name their frames with (without it they warn,
# and the viewer must print nothing).
SANITIZE_PACKAGES := clang libclang-rt-dev llvm
BENCH_PACKAGES   := libbenchmark-dev libstb-dev xvfb xauth
PACKAGE_PACKAGES := dpkg-dev file lintian
# Cross compilers, qemu-user and wine for the cross-target checks (ctest -L cross).
CROSS_PACKAGES := qemu-user g++-s390x-linux-gnu g++-powerpc-linux-gnu g++-i686-linux-gnu \
                  g++-arm-linux-gnueabihf g++-aarch64-linux-gnu g++-mingw-w64-x86-64 wine wine64
# `deps`: everything `make test` and `make bench` use.
DEPS_PACKAGES    := $(VIEWER_PACKAGES) $(TEST_PACKAGES) $(SANITIZE_PACKAGES) $(BENCH_PACKAGES) \
                    $(CROSS_PACKAGES)

# Every part named: a build folder first configured by `make run` gets the tests and benchmarks here.
ALL_PARTS := -DMORVANE_VIEWER=ON -DMORVANE_TESTS=ON -DMORVANE_BENCH=ON

.PHONY: all deps deps-viewer deps-package build sanitize test run bench package clean

all: build

# $(call install-missing,PACKAGES): installs those of PACKAGES that are not installed yet.
define install-missing
	@missing=$$(for p in $(sort $(1)); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install-missing,$(DEPS_PACKAGES))

deps-viewer:
	$(call install-missing,$(VIEWER_PACKAGES))

deps-package:
	$(call install-missing,$(VIEWER_PACKAGES) $(PACKAGE_PACKAGES))

build:
	cmake -S . -B $(BUILD) $(ALL_PARTS)
	cmake --build $(BUILD) -j $(JOBS)

# Everything but the benchmarks under AddressSanitizer and UndefinedBehaviorSanitizer: the image code, the
# texture set-up and the viewer, their unit, GL and window tests, and the fuzz targets.
sanitize:
	CXX=clang++ cmake -S . -B $(SAN_BUILD) -DMORVANE_SANITIZE=ON -DMORVANE_VIEWER=ON -DMORVANE_BENCH=OFF \
	  -DMORVANE_TESTS=ON -DMORVANE_FUZZ=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)

test: deps
	$(MAKE) build sanitize
	cd $(SAN_BUILD) && ctest -j $(JOBS) --output-on-failure
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

# Only the viewer is built; the other parts keep whatever the build folder says (AUTO when new).
run: deps-viewer
	cmake -S . -B $(BUILD) -DMORVANE_VIEWER=ON
	cmake --build $(BUILD) --target morvane -j $(JOBS)
	cd sample && $(abspath $(BUILD))/morvane

bench: deps build
	cmake --build $(BUILD) --target bench -j $(JOBS)

# $(call deb-buildflags,CXXFLAGS): the flags a Debian package build uses, hardening included; read by
# dpkg-buildflags (dpkg-dev) when the recipe runs, so after deps-package has installed it.
deb-buildflags = $(shell DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get $(1))

# Three Debian packages for /usr (the library, its development files, the viewer), each checked by lintian:
# an error fails the target, warnings are shown. MORVANE_MAINTAINER="Name <address>" names their maintainer.
package: deps-package
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
	  -DMORVANE_VIEWER=ON -DMORVANE_TESTS=OFF -DMORVANE_BENCH=OFF -DMORVANE_FUZZ=OFF \
	  -DCMAKE_CXX_FLAGS="$(call deb-buildflags,CPPFLAGS) $(call deb-buildflags,CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(call deb-buildflags,LDFLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$(call deb-buildflags,LDFLAGS)" \
	  $(if $(MORVANE_MAINTAINER),-DMORVANE_MAINTAINER="$(MORVANE_MAINTAINER)")
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -f $(PACKAGE_BUILD)/*.deb
	cd $(PACKAGE_BUILD) && cpack -G DEB
	lintian --fail-on error $(PACKAGE_BUILD)/*.deb
	@echo "lintian found no error in:"; ls $(abspath $(PACKAGE_BUILD))/*.deb

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(PACKAGE_BUILD)
