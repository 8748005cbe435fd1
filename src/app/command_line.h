// The command line: options read with getopt_long, the usage text and the
// exit statuses of the program.
#pragma once

#include <cstdio>
#include <string>

#include "io/image_output.h"

// Exit statuses besides 0 (the window path keeps -1 and -2, seen by the
// shell as 255 and 254).
const int EXIT_SCENE_FAILED = -1;    // the scene file could not be parsed
const int EXIT_WINDOW_FAILED = -2;   // the window could not be opened
const int EXIT_BAD_USAGE = 2;        // unknown option, bad value or output format
const int EXIT_OUTPUT_FAILED = 3;    // the output image could not be written

// More threads than the 256 buckets of the largest frame would have no work.
const int MAX_THREADS = 256;

struct CommandLine {
    enum Action { RUN, HELP, VERSION, BAD_USAGE };
    Action action = RUN;
    std::string error;  // why the command line is bad (BAD_USAGE)
    std::string sceneFile = "data/meshes.quorin";
    std::string outputFile;  // set: render without a window into this file
    ImageFormat outputFormat = ImageFormat::NONE;
    int threads = 1;  // the machine's core count unless given
    bool watch = false;  // render again whenever a file of the scene is saved
    bool strict = false;  // a warning about a file of the scene fails the parse
};

// The number of cores, at least 1.
int defaultThreadCount();
CommandLine parseCommandLine(int argc, char** argv);
void printUsage(FILE* to);
void printVersion(FILE* to);
