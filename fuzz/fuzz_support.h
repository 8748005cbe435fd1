// Shared plumbing of the fuzz harnesses: a private working directory for the
// files the readers open, silencing of the program's own messages so that
// the fuzzer's output stays readable (sanitizer reports are written to the
// error descriptor directly and still show), and one core for the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sched.h>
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

// Keeps the process on one core, so that the program starts no threads of
// its own (it uses as many as the process may run on): the fuzzer's coverage
// counters, which every thread would update, made a mesh that builds in 2 s
// on one thread take a minute on eight. The threads' work is tested with
// the unit tests.
inline void runOnOneCore() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &set)) {
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            sched_setaffinity(0, sizeof set, &set);
            return;
        }
}

}  // namespace fuzz
