#include "io/jpeg_reader.h"

#include <jpeglib.h>

#include <csetjmp>
#include <new>
// jerror.h after jpeglib.h: the message codes.
#include <jerror.h>

// libjpeg reports a fatal error through error_exit, which must not return:
// it jumps back to the call into the library that was running. Between
// setjmp and the jump only the library's own C state lives, so no C++
// object is skipped.
struct JpegReaderState {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    jmp_buf escape;
    int lastError = 0;
    bool endOfFile = false;     // the data ran out (libjpeg goes on as if the image ended there)
    bool scanCutShort = false;  // a marker came before a scan's data was complete
    bool headerRead = false;
};

namespace {

JpegReaderState& stateOf(j_common_ptr info) {
    // `info` is the first member of the state.
    return *reinterpret_cast<JpegReaderState*>(info);
}

void onError(j_common_ptr info) {
    JpegReaderState& s = stateOf(info);
    s.lastError = info->err->msg_code;
    longjmp(s.escape, 1);
}

// Warnings (level -1) and trace messages: none is printed. Running out of
// data, at the end of the file or at a marker inside a scan, is noted:
// libjpeg then goes on with zeros, which would be a wrong picture.
void onMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    if (info->err->msg_code == JWRN_JPEG_EOF) stateOf(info).endOfFile = true;
    if (info->err->msg_code == JWRN_HIT_MARKER) stateOf(info).scanCutShort = true;
}

void silence(j_common_ptr) {}

// Every scan of a progressive file is a pass over the whole image; a small
// file of tens of thousands of tiny scans would take minutes.
void watchScans(j_common_ptr info) {
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->input_scan_number > JpegReader::MAX_SCANS) {
        info->err->msg_code = JERR_NOTIMPL;
        stateOf(info).lastError = -1;
        longjmp(stateOf(info).escape, 1);
    }
}

// The errors that say the file is a JPEG of a kind we do not decode, or its
// frame is malformed, as opposed to damaged tables or data.
bool isHeaderError(int code) {
    switch (code) {
        case JERR_BAD_PRECISION:
        case JERR_BAD_J_COLORSPACE:
        case JERR_CONVERSION_NOTIMPL:
        case JERR_COMPONENT_COUNT:
        case JERR_BAD_COMPONENT_ID:
        case JERR_BAD_SAMPLING:
        case JERR_BAD_LENGTH:
        case JERR_EMPTY_IMAGE:
        case JERR_IMAGE_TOO_BIG:
        case JERR_NO_IMAGE:
        case JERR_NOT_COMPILED:
        case JERR_NOTIMPL:
        case JERR_SOF_DUPLICATE:
        case JERR_SOF_NO_SOS:
        case JERR_SOF_UNSUPPORTED:
        case JERR_SOI_DUPLICATE:
        case JERR_NO_SOI:
        case JERR_WIDTH_OVERFLOW:
            return true;
        default:
            return false;
    }
}

}  // namespace

JpegReader::JpegReader(FILE* fp) : state(new JpegReaderState) {
    JpegReaderState& s = *state;
    s.info.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = onError;
    s.errors.emit_message = onMessage;
    s.errors.output_message = silence;
    s.progress.progress_monitor = watchScans;
    jpeg_create_decompress(&s.info);
    s.info.progress = &s.progress;
    jpeg_stdio_src(&s.info, fp);
}

JpegReader::~JpegReader() {
    jpeg_destroy_decompress(&state->info);
    delete state;
}

JpegStatus JpegReader::readHeader(int& width, int& height) {
    JpegReaderState& s = *state;
    if (setjmp(s.escape)) {
        if (s.lastError == JERR_OUT_OF_MEMORY) return JpegStatus::OUT_OF_MEMORY;
        if (s.endOfFile) return JpegStatus::TRUNCATED;
        if (s.lastError == JERR_IMAGE_TOO_BIG) {
            // The frame's size was read: the caller may say it is too big.
            width = static_cast<int>(s.info.image_width);
            height = static_cast<int>(s.info.image_height);
        }
        return isHeaderError(s.lastError) ? JpegStatus::HEADER_REFUSED : JpegStatus::DAMAGED;
    }
    // A file that ends before its first scan ends as if the image had none.
    const int found = jpeg_read_header(&s.info, TRUE);
    if (s.endOfFile) return JpegStatus::TRUNCATED;
    if (found != JPEG_HEADER_OK) return JpegStatus::HEADER_REFUSED;
    width = static_cast<int>(s.info.image_width);
    height = static_cast<int>(s.info.image_height);
    s.headerRead = true;
    return JpegStatus::OK;
}

JpegStatus JpegReader::decode(std::vector<unsigned char>& rgb) {
    JpegReaderState& s = *state;
    if (!s.headerRead) return JpegStatus::HEADER_REFUSED;
    const bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
    s.info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    const size_t w = s.info.image_width, h = s.info.image_height;
    try {
        rgb.assign(w * h * 3, 0);
    } catch (const std::bad_alloc&) {
        return JpegStatus::OUT_OF_MEMORY;
    }
    // One row of CMYK pixels, converted into `rgb` as it comes.
    std::vector<unsigned char> row;
    if (cmyk) {
        try {
            row.resize(w * 4);
        } catch (const std::bad_alloc&) {
            return JpegStatus::OUT_OF_MEMORY;
        }
    }
    unsigned char* const out = rgb.data();
    unsigned char* const cmykRow = row.data();
    if (setjmp(s.escape)) {
        if (s.lastError == -1) return JpegStatus::TOO_MANY_SCANS;
        if (s.lastError == JERR_OUT_OF_MEMORY) return JpegStatus::OUT_OF_MEMORY;
        if (s.endOfFile) return JpegStatus::TRUNCATED;
        return isHeaderError(s.lastError) ? JpegStatus::HEADER_REFUSED : JpegStatus::DAMAGED;
    }
    jpeg_start_decompress(&s.info);
    while (s.info.output_scanline < s.info.output_height) {
        const size_t y = s.info.output_scanline;
        JSAMPROW target = cmyk ? cmykRow : out + y * w * 3;
        jpeg_read_scanlines(&s.info, &target, 1);
        if (cmyk) {
            // Adobe writes CMYK inverted: 255 is no ink.
            unsigned char* p = out + y * w * 3;
            for (size_t x = 0; x < w; x++) {
                const unsigned k = cmykRow[x * 4 + 3];
                for (int c = 0; c < 3; c++) {
                    const unsigned v = cmykRow[x * 4 + c] * k + 128;
                    p[x * 3 + c] = static_cast<unsigned char>((v + (v >> 8)) >> 8);
                }
            }
        }
    }
    // The rest of the file up to the end-of-image marker: a file cut just
    // before it is cut all the same.
    jpeg_finish_decompress(&s.info);
    if (s.endOfFile) return JpegStatus::TRUNCATED;
    return s.scanCutShort ? JpegStatus::DAMAGED : JpegStatus::OK;
}
