// Reading JPEG files through libjpeg-turbo. Its decoder checks every table
// and every code against the data it has and reports damage instead of
// acting on it, so a hostile file costs a message, never memory safety.
#pragma once

#include <cstdio>
#include <vector>

struct JpegReaderState;

// How a read went.
enum class JpegStatus {
    OK,
    HEADER_REFUSED,  // the headers are damaged or describe a JPEG we do not read
                     // (12 bits, ...)
    TRUNCATED,       // the file ends before the image does
    DAMAGED,         // the compressed data or its tables are damaged
    TOO_MANY_SCANS,  // more scans than any real progressive file has (each costs a
                     // pass over the image)
    OUT_OF_MEMORY,
};

// One JPEG file, read in two steps so that the caller can refuse a size
// before any pixel memory is spent: readHeader, then decode. The file stays
// the caller's; reading starts at its current position.
class JpegReader {
  public:
    // Progressive files of more scans than this are refused; encoders write
    // about ten.
    static const int MAX_SCANS = 1000;

    explicit JpegReader(FILE* fp);
    ~JpegReader();
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    // Reads the headers up to the first scan; the image's size follows.
    JpegStatus readHeader(int& width, int& height);

    // Decodes the image whose header was read into width x height pixels of
    // three 8-bit channels, row by row from the top. Grey images repeat
    // their channel; CMYK images (as Adobe's tools write them, inverted)
    // become R = C K / 255 and so on.
    JpegStatus decode(std::vector<unsigned char>& rgb);

  private:
    JpegReaderState* state;
};
