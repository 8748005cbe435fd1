// Fuzz harness of the image reader: every input is a file handed to
// loadImageFile, whatever its format (BMP, PNG, JPEG, TGA, HDR, or none),
// and the same bytes from memory to loadImageData (images stored in model
// files), which must come to the same result. A loaded image must have the
// size its header declares (the size the heightfield checks before
// loading), finite non-negative colours, and answer every lookup.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "io/image_reader.h"

namespace {

// Images of more pixels than this (up to the reader's limit of 2^27) are not
// loaded: they go through the same code as small ones and only cost time
// and memory, up to 1.5 GiB for a run-length encoded BMP of a hundred bytes
// whose stream ends at once. Sizes beyond the limit are still loaded, to be
// refused.
const long long LARGEST_LOADED = 1 << 22;

bool fine(const Color& c) {
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && c.r >= 0 && c.g >= 0 && c.b >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceProgramOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::workFile("input.img");
    fuzz::writeFile(path, data, size);
    int declaredW = 0, declaredH = 0;
    const bool declared = readImageFileSize(path.c_str(), declaredW, declaredH);
    const long long declaredPixels = static_cast<long long>(declaredW) * declaredH;
    if (declared && declaredPixels > LARGEST_LOADED && declaredPixels <= MAX_IMAGE_PIXELS) return 0;
    Bitmap image, fromMemory;
    const bool loaded = loadImageFile(image, path.c_str());
    if (loadImageData(fromMemory, data, size, "input") != loaded) abort();
    if (!loaded) {
        if (image.isOK() || fromMemory.isOK()) abort();  // a failed load leaves no image
        return 0;
    }
    const int w = image.getWidth(), h = image.getHeight();
    if (fromMemory.getWidth() != w || fromMemory.getHeight() != h) abort();
    if (!declared || declaredW != w || declaredH != h || static_cast<long long>(w) * h > MAX_IMAGE_PIXELS) abort();
    // Every pixel of a small image, a sample of a large one.
    const long long step = static_cast<long long>(w) * h > 65536 ? 97 : 1;
    for (long long i = 0; i < static_cast<long long>(w) * h; i += step)
        if (!fine(image.getPixel(static_cast<int>(i % w), static_cast<int>(i / w)))) abort();
    volatile float sink = 0;
    const float probes[] = {0.0f, 0.5f, 1.0f};
    for (float px : probes)
        for (float py : probes) sink = sink + image.getFilteredPixel(px * w - 0.25f, py * h - 0.25f).b;
    (void)sink;
    return 0;
}
