# Set-up and build wrapper around CMake.
#   make run   - install what is missing, build (Release) and render data/meshes.quorin
#   make test  - install what is missing, build and run every test through CTest

BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# tinygltf and the JSON library it parses with (headers only) read glTF files;
# libstb-dev: stb_image, the reader of PNG, TGA and HDR images; libjpeg-dev:
# libjpeg-turbo, the reader of JPEG images.
RUN_PACKAGES = g++ cmake make libsdl1.2-dev libx11-dev libpng-dev libtinygltf-dev nlohmann-json3-dev libstb-dev libjpeg-dev
# clang and its runtime libraries (libFuzzer, sanitizers) build the fuzz harnesses.
# GNU parallel runs tools/render-split.sh, which sends files to other machines with rsync.
TEST_PACKAGES = $(RUN_PACKAGES) libgtest-dev libgmock-dev xvfb xdotool assimp-testmodels clang libclang-rt-14-dev parallel rsync

.PHONY: run test build deps-run deps-test clean

# The tests are built when GoogleTest is present (AUTO); `make test` requires them.
TESTS ?= AUTO

run: deps-run build
	./$(BUILD_DIR)/quorin data/meshes.quorin

test: TESTS = ON
test: CMAKE_ARGS += -DQUORIN_REQUIRE_TEST_MODELS=ON
test: deps-test build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DQUORIN_TESTS=$(TESTS) $(CMAKE_ARGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

deps-run:
	@tools/install-packages.sh $(RUN_PACKAGES)

deps-test:
	@tools/install-packages.sh $(TEST_PACKAGES)

clean:
	rm -rf $(BUILD_DIR)
