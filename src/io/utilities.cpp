#include "io/utilities.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

bool copyString(char* dst, size_t capacity, const char* src) {
    if (capacity == 0) return false;
    size_t len = strlen(src);
    bool fits = len < capacity;
    if (!fits) len = capacity - 1;
    memcpy(dst, src, len);
    dst[len] = 0;
    return fits;
}

bool readInt(const char* text, int& result) {
    char* end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (end == text) return false;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    result = static_cast<int>(value);
    return true;
}
