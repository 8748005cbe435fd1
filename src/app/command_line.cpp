#include "app/command_line.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

namespace {

const char VERSION_TEXT[] = "quorin 0.9.0\n";

// A whole decimal number from 1 to MAX_THREADS, nothing else.
bool parseThreadCount(const char* text, int& threads) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > MAX_THREADS) return false;
    threads = static_cast<int>(value);
    return true;
}

CommandLine badUsage(const std::string& why) {
    CommandLine cl;
    cl.action = CommandLine::BAD_USAGE;
    cl.error = why;
    return cl;
}

}  // namespace

int defaultThreadCount() {
    unsigned cores = std::thread::hardware_concurrency();
    if (cores < 1) return 1;
    return cores > static_cast<unsigned>(MAX_THREADS) ? MAX_THREADS : static_cast<int>(cores);
}

CommandLine parseCommandLine(int argc, char** argv) {
    static const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"threads", required_argument, nullptr, 'j'},
        {"watch", no_argument, nullptr, 'w'},
        {"strict", no_argument, nullptr, 'S'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    CommandLine cl;
    cl.threads = defaultThreadCount();
    bool help = false, version = false, outputGiven = false;
    // Messages are our own; getopt is parsed afresh on every call.
    opterr = 0;
    optind = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":o:j:hw", longOptions, nullptr)) != -1) {
        switch (c) {
            case 'o':
                cl.outputFile = optarg;
                outputGiven = true;
                break;
            case 'j':
                if (!parseThreadCount(optarg, cl.threads))
                    return badUsage(std::string("quorin: bad thread count `") + optarg + "' (expected 1 to " +
                                    std::to_string(MAX_THREADS) + ")");
                break;
            case 'w':
                cl.watch = true;
                break;
            case 'S':
                cl.strict = true;
                break;
            case 'h':
                help = true;
                break;
            case 'V':
                version = true;
                break;
            case ':':
                return badUsage(std::string("quorin: option `") + argv[optind - 1] + "' needs a value");
            default:
                if (optopt != 0) return badUsage(std::string("quorin: unknown option `-") + char(optopt) + "'");
                return badUsage(std::string("quorin: unknown option `") + argv[optind - 1] + "'");
        }
    }
    if (help) {
        cl.action = CommandLine::HELP;
        return cl;
    }
    if (version) {
        cl.action = CommandLine::VERSION;
        return cl;
    }
    // The first argument that is not an option names the scene; any further
    // ones are ignored, as they always were.
    if (optind < argc) cl.sceneFile = argv[optind];
    if (cl.outputFile.empty() && outputGiven) return badUsage("quorin: option `-o' needs a file name");
    // Saves are shown in the window; a file written once has nothing to follow.
    if (outputGiven && cl.watch) return badUsage("quorin: option `--watch' needs the window; it cannot go with `-o'");
    if (outputGiven) {
        cl.outputFormat = imageFormatOf(cl.outputFile);
        if (cl.outputFormat == ImageFormat::NONE)
            return badUsage("quorin: cannot write `" + cl.outputFile + "': the file name must end in .png or .bmp");
    }
    return cl;
}

void printUsage(FILE* to) {
    fprintf(to,
            "Usage: quorin [options] [scene-file]\n"
            "Renders scene-file (default data/meshes.quorin) in a window, or with -o into an image file\n"
            "without opening a window.\n"
            "\n"
            "Options:\n"
            "  -o, --output FILE   render without a window and write the picture to FILE (.png or .bmp)\n"
            "  -j, --threads N     render with N threads, 1 to %d (default: every core, here %d)\n"
            "  -w, --watch         render again in the window whenever the scene file or a file it names\n"
            "                      is saved\n"
            "      --strict        refuse to render a scene with a warning about a file it names (one that\n"
            "                      cannot be found or read, or holds content that is not understood)\n"
            "  -h, --help          show this help and exit\n"
            "      --version       show the version and exit\n"
            "\n"
            "Exit status: 0 done; 2 bad command line; 3 output file not written;\n"
            "255 scene file not parsed; 254 window not opened.\n",
            MAX_THREADS, defaultThreadCount());
}

void printVersion(FILE* to) { fputs(VERSION_TEXT, to); }
