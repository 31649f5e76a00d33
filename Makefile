# Drives the CMake builds: `make run` shows the sample texture, `make test` runs every test.
BUILD         ?= build
SAN_BUILD     ?= build-san
TSAN_BUILD    ?= build-tsan
PACKAGE_BUILD ?= build-package
JOBS          ?= $(shell nproc)
SUDO          := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# What a new Debian machine may lack, by purpose. Each target installs only the lists it needs.
VIEWER_PACKAGES  := cmake make g++ libgl-dev libglut-dev libgl1-mesa-dri
# valgrind runs the memcheck test; its header, found when the image code is built, tells memcheck which
# pages the library made zero.
TEST_PACKAGES    := pkg-config libgtest-dev libgmock-dev libpng-dev libssl-dev \
                    libegl-dev libegl-mesa0 libx11-dev xvfb valgrind
# llvm brings the symbolizer that the sanitizers' reports name their frames with (without it they warn,
# and the viewer must print nothing).
SANITIZE_PACKAGES := clang libclang-rt-dev llvm
BENCH_PACKAGES   := libbenchmark-dev libstb-dev xvfb xauth
PACKAGE_PACKAGES := dpkg-dev file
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
	@# Third, where clang can build and run a program under ThreadSanitizer: the image code and the thread
	@# test alone, in a build of their own.
	@check=$$(mktemp) && if echo 'int main() { return 0; }' | clang++ -fsanitize=thread -x c++ - -o $$check \
	    2>/dev/null && $$check; then rm -f $$check; \
	  echo "ThreadSanitizer build in $(TSAN_BUILD):"; \
	  CXX=clang++ cmake -S . -B $(TSAN_BUILD) -DMORVANE_TSAN=ON && cmake --build $(TSAN_BUILD) -j $(JOBS) && \
	  cd $(TSAN_BUILD) && ctest -j $(JOBS) --output-on-failure; \
	else rm -f $$check; \
	  echo "Thread test not run under ThreadSanitizer: clang++ -fsanitize=thread fails (clang, libclang-rt-dev)"; fi

# Only the viewer is built; the other parts keep whatever the build folder says (AUTO when new).
run: deps-viewer
	cmake -S . -B $(BUILD) -DMORVANE_VIEWER=ON
	cmake --build $(BUILD) --target morvane -j $(JOBS)
	cd sample && $(abspath $(BUILD))/morvane

bench: deps build
	cmake --build $(BUILD) --target bench -j $(JOBS)

# One Debian package of the viewer and the installed library, headers and package files, for /usr.
package: deps-package
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
	  -DMORVANE_VIEWER=ON -DMORVANE_TESTS=OFF -DMORVANE_BENCH=OFF -DMORVANE_FUZZ=OFF
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls $(abspath $(PACKAGE_BUILD))/morvane_*.deb

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(PACKAGE_BUILD)
