# The two commands a newcomer needs: `make run` and `make test`.
.PHONY: run test build build-test screenshots clean bootstrap windows

JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTREL_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)

run: build
	@scripts/run-client build

build-test: bootstrap
	@cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENTREL_SANITIZE=ON -DZENTREL_WERROR=ON -DZENTREL_SHARED_LIBS=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-test -j $(JOBS)

test: build-test
	@cd build-test && ctest --output-on-failure -j $(JOBS)

# The Windows programs, the installer build-windows/zentrel-setup.exe and the Wine tests
# (docs/windows.md; WINDOWS_FLAGS=--demo for a demo installer that talks to the local server).
windows:
	@scripts/windows $(WINDOWS_FLAGS)

screenshots: build
	@scripts/screenshots build

clean:
	rm -rf build build-test build-fuzz build-windows
