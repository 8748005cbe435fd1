// Shared plumbing of the fuzz harnesses: a private working directory for the
// files the readers open, and silencing of the program's own messages so
// that the fuzzer's output stays readable (sanitizer reports are written to
// the error descriptor directly and still show).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace fuzz {

// A directory of this process, created on first use; every input is written
// to a file in it, since the readers take file names.
inline const std::string& workDir() {
    static const std::string dir = [] {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorin_fuzz_XXXXXX";
        if (!mkdtemp(&pattern[0])) abort();
        return pattern;
    }();
    return dir;
}

inline std::string workFile(const char* name) { return workDir() + "/" + name; }

inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

// Points the C streams at /dev/null unless QUORIN_FUZZ_VERBOSE is set. The
// fuzzer keeps its own copy of the error stream for its reports.
inline void silenceProgramOutput() {
    if (getenv("QUORIN_FUZZ_VERBOSE")) return;
    FILE* null = fopen("/dev/null", "w");
    if (!null) return;
    stdout = null;
    stderr = null;
}

}  // namespace fuzz
