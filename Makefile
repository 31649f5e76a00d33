# Drives the CMake builds: `make run` shows the sample texture, `make test` runs every test.
BUILD     ?= build
SAN_BUILD ?= build-san
JOBS      ?= $(shell nproc)
SUDO      := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# What a new Debian machine may lack for building, testing and benchmarking. llvm-14 holds the symbolizer
# that the sanitizers' reports name their frames with (without it they warn, and the viewer must print nothing).
PACKAGES := cmake make g++ clang libclang-rt-14-dev llvm-14 pkg-config \
            libgtest-dev libgmock-dev libbenchmark-dev libstb-dev libpng-dev libssl-dev \
            freeglut3-dev libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libx11-dev \
            xvfb xauth

.PHONY: all deps build sanitize test run bench clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build:
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

# Everything but the benchmarks under AddressSanitizer and UndefinedBehaviorSanitizer: the image code, the
# texture set-up and the viewer, their unit, GL and window tests, and the fuzz targets.
sanitize:
	CXX=clang++ cmake -S . -B $(SAN_BUILD) -DMORVANE_SANITIZE=ON -DMORVANE_BENCH=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)

test: deps
	$(MAKE) build sanitize
	cd $(SAN_BUILD) && ctest -j $(JOBS) --output-on-failure
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

run: build
	cd sample && ../$(BUILD)/morvane

bench: deps build
	cmake --build $(BUILD) --target bench -j $(JOBS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
