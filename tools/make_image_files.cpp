// Writes the seed images of the image loader's fuzz harness, one small file
// for every format and variant the reader takes (BMP run-length encoded,
// 1, 4 and 16 bits, top down; PNG grey, grey and alpha, colour, colour and
// alpha at 8 and 16 bits; JPEG with and without chroma subsampling; TGA
// plain and run-length encoded; HDR flat and run-length encoded), and the
// JPEG files the tests read (the tests write every other format
// themselves). All of them are computed here, so they can be rebuilt at any
// time:
//   build/make_image_files fuzz/seeds/image_loader tests/io/fixtures
// JPEG files are encoded by stb_image_write of libstb-dev, an encoder with
// nothing in common with the decoder but the file format.
#include <cstdio>
#include <string>
#include <vector>

#include "support/image_files.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// A small picture with smooth parts and edges, so that every decoder meets
// runs, literals, gradients and sharp changes.
int sample(int x, int y, int c) {
    switch (c) {
        case 0: return (x * 37 + y * 11) % 256;
        case 1: return x < y ? 220 : 40;
        case 2: return (x / 4 + y / 4) % 2 ? 255 : 0;
        default: return 128 + x * 8;
    }
}

float sampleHdr(int x, int y, int c) { return sample(x, y, c) / 64.0f; }

// A baseline JPEG of three channels (red, green, blue) at `quality` (1-100;
// above 90 without chroma subsampling).
std::string jpeg(int w, int h, int quality, const imagefiles::Sampler& value) {
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                pixels[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<unsigned char>(value(x, y, c));
    std::string out;
    stbi_write_jpg_to_func(
        [](void* context, void* data, int n) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(n));
        },
        &out, w, h, 3, pixels.data(), quality);
    return out;
}

std::string putLE16(std::string bytes, size_t at, int v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
    return bytes;
}

// An RLE4 BMP of 8 x 4 pixels: runs, a literal, a jump and an early end.
std::string rle4() {
    using imagefiles::bmpHeaders;
    std::string palette;
    for (int i = 0; i < 16; i++) {
        palette += static_cast<char>(i * 16);
        palette += static_cast<char>(255 - i * 16);
        palette += static_cast<char>(i * 5);
        palette += '\0';
    }
    const unsigned char stream[] = {8, 0x12, 0, 0,                  // a run of two alternating indices
                                    0, 5, 0x34, 0x56, 0x70, 0, 3, 0xEF, 0, 0,  // a literal, padded; a run
                                    0, 2, 2, 1,                     // a jump
                                    2, 0x99, 0, 1};                 // and the end
    std::string out = bmpHeaders(8, 4, 4, 2, 54 + 64, 16) + palette +
                      std::string(reinterpret_cast<const char*>(stream), sizeof(stream));
    imagefiles::putLE(out, 2, static_cast<uint32_t>(out.size()), 4);
    return out;
}

// A 1-bit and a 4-bit BMP of 12 x 3 pixels.
std::string paletted(int bits) {
    using imagefiles::bmpHeaders;
    const int entries = 1 << bits;
    std::string out = bmpHeaders(12, 3, bits, 0, 54 + 4 * entries, entries);
    for (int i = 0; i < entries; i++)
        out += std::string{static_cast<char>(i * 17), static_cast<char>(i * 40), '\x10', '\0'};
    const int rowSize = (bits * 12 + 31) / 32 * 4;
    for (int y = 0; y < 3; y++)
        for (int b = 0; b < rowSize; b++) out += static_cast<char>(0x5A ^ (y * 0x33) ^ b);
    imagefiles::putLE(out, 2, static_cast<uint32_t>(out.size()), 4);
    return out;
}

bool write(const std::string& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f && !bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && fclose(f) != 0) ok = false;
    if (!ok) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    printf("wrote %s (%zu bytes)\n", path.c_str(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s SEED_DIRECTORY FIXTURE_DIRECTORY\n", argv[0]);
        return 2;
    }
    using namespace imagefiles;
    const std::string dir = argv[1], fixtures = argv[2];
    std::vector<uint32_t> palette;
    for (int i = 0; i < 256; i++) palette.push_back(static_cast<uint32_t>(i) * 0x010203);
    const uint32_t masks565[3] = {0xF800, 0x07E0, 0x001F};
    auto wide = [](int x, int y, int c) { return sample(x, y, c) * 257 + x; };
    auto grey = [](int x, int y, int c) { return c == 0 ? sample(x, y, 0) : sample(x, y, 3); };
    auto greyWide = [&](int x, int y, int c) { return grey(x, y, c) * 256 + y; };
    const struct {
        const char* name;
        std::string bytes;
    } seeds[] = {
        {"rle8.bmp", bmpRle8(16, 6, palette, [](int x, int y) { return x < 6 ? y * 9 : x * y; })},
        {"rle4.bmp", rle4()},
        {"mono.bmp", paletted(1)},
        {"nibbles.bmp", paletted(4)},
        {"rgb555.bmp", bmp(8, 5, 16, false, sample)},
        {"rgb565_topdown.bmp", bmp(8, 5, 16, true, sample, masks565)},
        {"topdown24.bmp", bmp(7, 3, 24, true, sample)},
        {"grey8.png", png(12, 6, PNG_COLOR_TYPE_GRAY, 8, grey)},
        {"grey_alpha8.png", png(12, 6, PNG_COLOR_TYPE_GRAY_ALPHA, 8, grey)},
        {"rgb8.png", png(12, 6, PNG_COLOR_TYPE_RGB, 8, sample)},
        {"rgba8.png", png(12, 6, PNG_COLOR_TYPE_RGB_ALPHA, 8, sample)},
        {"grey16.png", png(12, 6, PNG_COLOR_TYPE_GRAY, 16, greyWide)},
        {"grey_alpha16.png", png(12, 6, PNG_COLOR_TYPE_GRAY_ALPHA, 16, greyWide)},
        {"rgb16.png", png(12, 6, PNG_COLOR_TYPE_RGB, 16, wide)},
        {"rgba16.png", png(12, 6, PNG_COLOR_TYPE_RGB_ALPHA, 16, wide)},
        {"subsampled.jpg", jpeg(24, 16, 75, sample)},
        {"full.jpg", jpeg(16, 9, 100, sample)},
        {"bgr.tga", tga(9, 4, 24, false, false, sample)},
        {"bgra_rle_topdown.tga", tga(16, 4, 32, true, true, sample)},
        {"bgr_rle.tga",
         tga(16, 4, 24, true, false, [](int x, int y, int c) { return x < 9 ? 50 * c : sample(x, y, c); })},
        {"flat.hdr", hdr(6, 4, false, sampleHdr)},
        {"rle.hdr", hdr(12, 3, true, sampleHdr)},
        // A JPEG whose frame header claims more than its data holds.
        {"claims_more.jpg", withJpegSize(jpeg(8, 8, 90, sample), 40, 40)},
        // A PNG declaring a size and nothing else.
        {"header_only.png", pngHeader(64, 64, 8, PNG_COLOR_TYPE_RGB)},
        // A TGA whose width field grew past the data.
        {"wider.tga", putLE16(tga(4, 4, 24, false, false, sample), 12, 6)},
    };
    bool ok = true;
    for (const auto& seed : seeds) ok = write(dir, seed.name, seed.bytes) && ok;
    // The tests' reference picture at quality 100 (within 2 of 255 of the
    // original) and 90 (chroma subsampled), and a size that is no multiple
    // of the 8 x 8 blocks.
    ok = write(fixtures, "reference_q100.jpg", jpeg(16, 16, 100, referencePicture)) && ok;
    ok = write(fixtures, "reference_q90.jpg", jpeg(16, 16, 90, referencePicture)) && ok;
    ok = write(fixtures, "odd_9x4.jpg", jpeg(9, 4, 80, referencePicture)) && ok;
    return ok ? 0 : 1;
}
