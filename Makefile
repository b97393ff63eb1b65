# make run   installs what is missing, builds the optimised library and optimises a sample PDF
# make test  installs what is missing, builds with AddressSanitizer and UBSan and runs all tests
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
SAMPLE ?= tests/fixtures/sample.pdf

.PHONY: run test deps test-deps release test-build clean

deps:
	scripts/install-deps.sh

test-deps:
	scripts/install-deps.sh --tests

release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=OFF >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)

OPTIMISED := $(RELEASE_DIR)/sample-optimised.pdf

run: release
	@rm -f $(OPTIMISED)
	$(RELEASE_DIR)/tools/varnel save $(SAMPLE) $(OPTIMISED) CompressObjects XRef
	@echo "$(OPTIMISED): $$(wc -c < $(OPTIMISED)) bytes (input $$(wc -c < $(SAMPLE)) bytes)"
	@if command -v qpdf >/dev/null 2>&1; then \
	  echo "qpdf --check $(OPTIMISED):"; qpdf --check $(OPTIMISED); \
	else echo "qpdf is not installed: output not checked"; fi

test-build: test-deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=ON >/dev/null
	cmake --build $(TEST_DIR) -j $(JOBS)

test: test-build
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 900

clean:
	rm -rf build
