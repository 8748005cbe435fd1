// Fuzz harness of the BMP reader: every input is a file handed to loadBMP;
// a loaded image is then read back through every lookup.
#include <cstdint>

#include "fuzz_support.h"
#include "io/bitmap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceProgramOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::workFile("input.bmp");
    fuzz::writeFile(path, data, size);
    Bitmap bmp;
    if (bmp.loadBMP(path.c_str())) {
        const int w = bmp.getWidth(), h = bmp.getHeight();
        volatile float sink = 0;
        sink = sink + bmp.getPixel(w - 1, h - 1).r + bmp.getPixel(0, 0).g;
        const float probes[] = {0.0f, 0.5f, 1.0f};
        for (float px : probes)
            for (float py : probes) sink = sink + bmp.getFilteredPixel(px * w - 0.25f, py * h - 0.25f).b;
        (void)sink;
    }
    return 0;
}
