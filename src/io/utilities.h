// Small helpers shared by several modules.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Closes a C file on every exit path of the function that opened it.
class FileRAII {
  public:
    explicit FileRAII(FILE* f) : fp(f) {}
    ~FileRAII() {
        if (fp) fclose(fp);
    }
    FileRAII(const FileRAII&) = delete;
    FileRAII& operator=(const FileRAII&) = delete;
    FILE* get() const { return fp; }

  private:
    FILE* fp;
};

// Copies src into dst of the given capacity (terminator included), truncating
// when it does not fit. Returns false if it had to truncate.
bool copyString(char* dst, size_t capacity, const char* src);

// True for the blanks of scene and OBJ files: space, tab, line feed,
// vertical tab, form feed and carriage return.
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads a decimal integer like "%d" (optional sign, digits, stopping at the
// first character that cannot continue it). Values beyond the int range are
// clamped. Returns false when no digit could be read.
bool readInt(const char* text, int& result);

// Opens `path` for reading ("r" or "rb") only when it names a regular file,
// symbolic links followed. FIFOs, devices and directories are refused
// without blocking and without reading anything: the test runs on the
// opened descriptor, so nothing can be swapped in between. Returns null on
// failure; `notRegular` (when given) tells a refused file from one that
// cannot be opened at all.
FILE* openRegularFile(const char* path, const char* mode, bool* notRegular = nullptr);

// Length of a UTF-8 byte-order mark at the start of `text` (3), or 0. Text
// files written by some editors begin with one; it is not content.
size_t byteOrderMarkLength(const char* text);

// Asks the system to back the whole 2 MB pages of [p, p + bytes) with large
// pages when they are first touched: a large array reserved before it is
// filled then costs a few hundred page faults instead of hundreds of
// thousands. Advice only: nothing changes where it is not followed.
void adviseLargePages(const void* p, size_t bytes);

// The processors this process may run on: those of its affinity mask (a
// process started under taskset, or in a container limited to some cores,
// may use fewer than the machine has), at least 1.
int availableCores();

// `text` as it can be shown in a message: at most `maxLength` characters
// (then "..."), each byte that is not printable ASCII shown as '?', so that
// a hostile or binary file cannot put control characters on the terminal.
std::string printableExcerpt(const std::string& text, size_t maxLength);
