# The two commands a newcomer needs: `make run` and `make test`.
.PHONY: run test build build-test screenshots clean bootstrap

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
	@cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENTREL_SANITIZE=ON -DZENTREL_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-test -j $(JOBS)

test: build-test
	@cd build-test && ctest --output-on-failure -j $(JOBS)

screenshots: build
	@scripts/screenshots build

clean:
	rm -rf build build-test build-fuzz
