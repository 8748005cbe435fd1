/*
 * Turns the program's arguments into one CommandLine value that says what to do and with which
 * settings, or carries the reason for refusing them. Small parsers check thread counts, frame
 * sizes and regions as getopt meets them. Once all options are read, parseCommandLine settles
 * which action wins and which combinations are refused, since that must not depend on the order
 * they were typed in. Nothing is printed while parsing: the caller prints the error and the usage
 * text, and picks the exit status. Parsing goes through getopt's global variables, so two calls
 * must not run at the same time.
 */
#include "app/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "io/utilities.h"

namespace {

const char VERSION_TEXT[] = "quorin 0.9.0\n";

// A whole decimal number from 1 to MAX_THREADS, nothing else.
bool parseThreadCount(const char* text, int& threads) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
    // look like a failure here.
    errno = 0;
    long value = strtol(text, &end, 10);
    // The range is checked while the value is still a long, so the cast below cannot cut off a
    // large number. Text after the digits, as in "8x", leaves `end` on the 'x' and is refused.
    if (errno != 0 || *end != '\0' || value < 1 || value > MAX_THREADS) return false;
    threads = static_cast<int>(value);
    return true;
}

// A whole decimal number of digits only (no sign, no blank), at most `limit`.
bool parseBoundedNumber(const std::string& text, int limit, int& value) {
    // Nine digits give at most 999999999, which fits both long and int, so strtol needs no
    // overflow check. The length counts leading zeros too: "0000000001" is refused. `value` is
    // written only on success.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    long v = strtol(text.c_str(), nullptr, 10);
    if (v > limit) return false;
    value = static_cast<int>(v);
    return true;
}

// "WIDTHxHEIGHT", each 1 to MAX_FRAME_SIZE.
bool parseFrameSize(const std::string& text, int& width, int& height) {
    // The split is at the first 'x': "640x480" gives "640" and "480". A second 'x' stays in the
    // height part, where the digit check refuses it, and a missing side is an empty text, refused
    // as well.
    size_t x = text.find('x');
    if (x == std::string::npos) return false;
    return parseBoundedNumber(text.substr(0, x), MAX_FRAME_SIZE, width) && width >= 1 &&
           parseBoundedNumber(text.substr(x + 1), MAX_FRAME_SIZE, height) && height >= 1;
}

// "X0,Y0,X1,Y1" with X0 < X1 and Y0 < Y1, each 0 to MAX_FRAME_SIZE.
bool parseRegion(const std::string& text, Rect& region) {
    int v[4];
    size_t from = 0;
    for (int i = 0; i < 4; i++) {
        // The fourth number runs to the end of the text, so a fifth one is not dropped silently:
        // "1,2,3,4,5" leaves "4,5" for the last part, and its comma fails the digit check. After a
        // trailing comma `from` equals the text's size, which substr still accepts and answers
        // with an empty text.
        size_t comma = i < 3 ? text.find(',', from) : text.size();
        if (comma == std::string::npos) return false;
        if (!parseBoundedNumber(text.substr(from, comma - from), MAX_FRAME_SIZE, v[i])) return false;
        from = comma + 1;
    }
    if (v[0] >= v[2] || v[1] >= v[3]) return false;
    // The second corner lies just outside the region, so plain differences give the size:
    // "10,20,110,70" becomes 100 x 50 pixels at (10, 20). Whether that fits the frame cannot be
    // told here, as the scene has not been read yet.
    region = Rect(v[0], v[1], v[2] - v[0], v[3] - v[1]);
    return true;
}

// Starts from a fresh CommandLine, so options taken before the error do not reach the caller.
CommandLine badUsage(const std::string& why) {
    CommandLine cl;
    cl.action = CommandLine::BAD_USAGE;
    cl.error = why;
    return cl;
}

}  // namespace

int defaultThreadCount() {
    return std::min(availableCores(), MAX_THREADS);
}

CommandLine parseCommandLine(int argc, char** argv) {
    // The capital letters are only codes for the switch below: they are absent from the short
    // option string, so these options have a long form only. getopt_long finds the end of the
    // table by the row of zeros.
    static const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"threads", required_argument, nullptr, 'j'},
        {"watch", no_argument, nullptr, 'w'},
        {"strict", no_argument, nullptr, 'S'},
        {"size", required_argument, nullptr, 's'},
        {"region", required_argument, nullptr, 'R'},
        {"print-size", no_argument, nullptr, 'P'},
        {"print-files", no_argument, nullptr, 'F'},
        {"join", required_argument, nullptr, 'J'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    CommandLine cl;
    cl.threads = defaultThreadCount();
    bool help = false, version = false, outputGiven = false, sizeGiven = false;
    bool printSize = false, printFiles = false, join = false;
    // Messages are our own; getopt is parsed afresh on every call.
    opterr = 0;
    optind = 0;
    int c;
    // The leading ':' makes getopt return ':' for a missing value and '?' for an unknown option,
    // so that the two get different messages.
    while ((c = getopt_long(argc, argv, ":o:j:s:hw", longOptions, nullptr)) != -1) {
        switch (c) {
            case 'o':
                cl.outputFile = optarg;
                // Kept apart from the name itself, so that -o with an empty name can be told from
                // no -o at all.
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
            case 's':
                if (!parseFrameSize(optarg, cl.frameWidth, cl.frameHeight))
                    return badUsage(std::string("quorin: bad frame size `") + optarg +
                                    "' (expected WIDTHxHEIGHT, each 1 to " + std::to_string(MAX_FRAME_SIZE) + ")");
                sizeGiven = true;
                break;
            case 'R':
                if (!parseRegion(optarg, cl.region))
                    return badUsage(std::string("quorin: bad region `") + optarg +
                                    "' (expected X0,Y0,X1,Y1 with X0 < X1 and Y0 < Y1)");
                cl.regionGiven = true;
                break;
            case 'P':
                printSize = true;
                break;
            case 'F':
                printFiles = true;
                break;
            case 'J':
                // Shares outputFile with -o, whichever comes last overwriting the other; giving
                // both is refused below, so the mixed-up name is never used.
                cl.outputFile = optarg;
                join = true;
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
                // An unknown letter is left in optopt, while an unknown long name leaves 0 there,
                // and the argument is then quoted whole.
                if (optopt != 0) return badUsage(std::string("quorin: unknown option `-") + char(optopt) + "'");
                return badUsage(std::string("quorin: unknown option `") + argv[optind - 1] + "'");
        }
    }
    // Help wins over version, and both over the combination checks below. A malformed value or
    // unknown option has already returned from the loop, so "--size abc --help" is still bad
    // usage.
    if (help) {
        cl.action = CommandLine::HELP;
        return cl;
    }
    if (version) {
        cl.action = CommandLine::VERSION;
        return cl;
    }
    if (join) {
        // Every other option is for rendering; -j does no harm.
        const char* other = outputGiven       ? "-o"
                            : sizeGiven       ? "--size"
                            : cl.regionGiven  ? "--region"
                            : cl.watch        ? "--watch"
                            : printSize       ? "--print-size"
                            : printFiles      ? "--print-files"
                                              : nullptr;
        // Only the first conflict in the order above is named: with both -w and -s the message
        // speaks of --size.
        if (other) return badUsage(std::string("quorin: option `--join' cannot go with `") + other + "'");
        if (cl.outputFile.empty()) return badUsage("quorin: option `--join' needs a file name");
        if (imageFormatOf(cl.outputFile) != ImageFormat::PNG)
            return badUsage("quorin: cannot write `" + cl.outputFile + "': --join writes .png files only");
        // By default GNU getopt_long moves arguments that are not options to the end of argv, so
        // the parts start at optind even when options stood between them. Their order is kept, and
        // it decides how the pictures are stacked.
        cl.joinParts.assign(argv + optind, argv + argc);
        if (cl.joinParts.empty()) return badUsage("quorin: option `--join' needs the part images to join");
        cl.outputFormat = ImageFormat::PNG;
        cl.action = CommandLine::JOIN;
        return cl;
    }
    // The first argument that is not an option names the scene; any further
    // ones are ignored, as they always were.
    if (optind < argc) cl.sceneFile = argv[optind];
    if (cl.outputFile.empty() && outputGiven) return badUsage("quorin: option `-o' needs a file name");
    // Returns before the check that ties --size to -o, because --size is allowed here: the caller
    // applies it before printing the frame size.
    if (printSize || printFiles) {
        const char* other = outputGiven               ? "-o"
                            : cl.regionGiven          ? "--region"
                            : cl.watch                ? "--watch"
                            : printSize && printFiles ? "--print-files"
                                                      : nullptr;
        const char* self = printSize ? "--print-size" : "--print-files";
        if (other) return badUsage(std::string("quorin: option `") + self + "' cannot go with `" + other + "'");
        cl.action = printSize ? CommandLine::PRINT_SIZE : CommandLine::PRINT_FILES;
        return cl;
    }
    // Saves are shown in the window; a file written once has nothing to follow.
    if (outputGiven && cl.watch) return badUsage("quorin: option `--watch' needs the window; it cannot go with `-o'");
    // The window's frame is the scene's, at most 1024 x 1024, and whole.
    if (sizeGiven && !outputGiven)
        return badUsage("quorin: option `--size' renders into a file; it needs `-o'");
    if (cl.regionGiven && !outputGiven)
        return badUsage("quorin: option `--region' renders into a file; it needs `-o'");
    if (outputGiven) {
        // The name's ending is judged before the scene is read, so a wrong one costs no rendering
        // time.
        cl.outputFormat = imageFormatOf(cl.outputFile);
        if (cl.outputFormat == ImageFormat::NONE)
            return badUsage("quorin: cannot write `" + cl.outputFile + "': the file name must end in .png or .bmp");
    }
    return cl;
}

void printUsage(FILE* to) {
    // The three %d take the values at the end in order: frame size limit, thread limit, this
    // machine's default. A literal percent sign added to the text must be doubled.
    fprintf(to,
            "Usage: quorin [options] [scene-file]\n"
            "       quorin --join OUTPUT.png PART...\n"
            "Renders scene-file (default data/meshes.quorin) in a window, or with -o into an image file\n"
            "without opening a window.\n"
            "\n"
            "Options:\n"
            "  -o, --output FILE   render without a window and write the picture to FILE (.png or .bmp)\n"
            "  -s, --size WxH      with -o: render the frame at W x H pixels (1 to %d each) instead of\n"
            "                      the scene's size\n"
            "      --region X0,Y0,X1,Y1\n"
            "                      with -o: render only the pixels X0 <= x < X1, Y0 <= y < Y1 of the frame,\n"
            "                      exactly as in the whole frame, into a picture of that size\n"
            "      --print-size    print the scene's frame size as WxH (after --size) and exit\n"
            "      --print-files   print the files the scene reads, one per line, and exit\n"
            "      --join OUTPUT.png PART...\n"
            "                      stack pictures of the same width (PNG or 24-bit BMP) from the top into\n"
            "                      OUTPUT.png, pixel for pixel\n"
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
            MAX_FRAME_SIZE, MAX_THREADS, defaultThreadCount());
}

void printVersion(FILE* to) { fputs(VERSION_TEXT, to); }
