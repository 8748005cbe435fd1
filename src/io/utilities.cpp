/*
 * Helpers that share no state, for bounded copies and number parsing, opening files, memory
 * advice, core counts and text for messages. Failures come back in the return value; nothing here
 * prints or throws on its own account.
 */
#include "io/utilities.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

bool copyString(char* dst, size_t capacity, const char* src) {
    if (capacity == 0) return false;
    size_t len = strlen(src);
    bool fits = len < capacity;
    // One byte is kept for the terminator: with capacity 4, "abcd" is cut to "abc" and the result
    // is false.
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
    // strtol saturates at the limits of long, so input too long even for that still ends up
    // clamped here.
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    result = static_cast<int>(value);
    return true;
}

FILE* openRegularFile(const char* path, const char* mode, bool* notRegular) {
    if (notRegular) *notRegular = false;
    // Non-blocking, so that opening a FIFO without a writer returns at once.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (notRegular) *notRegular = true;
        close(fd);
        return nullptr;
    }
    // Only the open had to be non-blocking; the flag is cleared so that the stream reads normally.
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, mode);
    // Until fdopen succeeds the descriptor belongs to this function; afterwards fclose releases
    // it.
    if (!f) close(fd);
    return f;
}

void adviseLargePages(const void* p, size_t bytes) {
    const uintptr_t page = uintptr_t(1) << 21;
    // The start rounds up and the end down to 2 MB: 4 MB from address 3 MB gives 4 to 6 MB, one
    // page.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

int availableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    // A mask too large for cpu_set_t, or no answer: every processor.
    return std::max(1u, std::thread::hardware_concurrency());
}

size_t byteOrderMarkLength(const char* text) {
    return strncmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

std::string printableExcerpt(const std::string& text, size_t maxLength) {
    std::string shown;
    for (size_t i = 0; i < text.size() && i < maxLength; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        shown.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    if (text.size() > maxLength) shown += "...";
    return shown;
}
