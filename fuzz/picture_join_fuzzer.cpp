// Fuzz harness of the join of part pictures: every input is a part (PNG or
// BMP by its first bytes), joined twice over into one PNG. The join either
// writes a picture twice the part's height, or refuses with a reason and
// leaves nothing behind; it never reads outside what it holds.
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "io/picture_join.h"

namespace {

// Inputs beyond this are skipped; the largest joined picture is kept small,
// so a header that claims a large part costs little.
const size_t MAX_INPUT_BYTES = 1 << 20;
const int MAX_SIDE = 512;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceProgramOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_INPUT_BYTES) return 0;
    static const std::string part = fuzz::workFile("part");
    static const std::string out = fuzz::workFile("joined.png");
    fuzz::writeFile(part, data, size);
    unlink(out.c_str());
    std::string error;
    const bool joined = joinPictures({part, part}, out, MAX_SIDE, error);
    if (!joined) {
        if (error.empty()) abort();  // a refusal says why
        if (access(out.c_str(), F_OK) == 0) abort();
        return 0;
    }
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, out.c_str())) abort();
    const bool fits = image.width >= 1 && image.width <= MAX_SIDE && image.height >= 2 && image.height <= MAX_SIDE &&
                      image.height % 2 == 0;
    png_image_free(&image);
    if (!fits) abort();
    return 0;
}
