# The front door: `make test` and `make demo` install what is missing,
# configure and build with CMake + Ninja into build/, then run.
.PHONY: bootstrap build test demo bench clean

JOBS ?= $(shell nproc)

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	@cmake --build build -j $(JOBS)

test: build
	@scripts/run-tests

demo: build
	@scripts/demo $(if $(WHISPER),--whisper "$(WHISPER)") $(if $(KOKORO),--kokoro "$(KOKORO)")

bench: build
	@scripts/run-benchmarks

clean:
	rm -rf build build-asan build-tsan build.log
