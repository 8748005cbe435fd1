// The command line: options read with getopt_long, the usage text and the
// exit statuses of the program.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "io/image_output.h"
#include "render/framebuffer.h"

// Exit statuses besides 0 (the window path keeps -1 and -2, seen by the
// shell as 255 and 254).
const int EXIT_SCENE_FAILED = -1;    // the scene file could not be parsed
const int EXIT_WINDOW_FAILED = -2;   // the window could not be opened
const int EXIT_BAD_USAGE = 2;        // unknown option, bad value or output format, region outside the frame
const int EXIT_OUTPUT_FAILED = 3;    // the output image could not be written

// More threads than the 256 buckets of the largest window frame would have
// no work there.
const int MAX_THREADS = 256;

struct CommandLine {
    // RUN renders in the window or, with -o, into a file; PRINT_SIZE and
    // PRINT_FILES read the scene and print its frame size or the files it
    // reads; JOIN stacks part images into one.
    enum Action { RUN, HELP, VERSION, BAD_USAGE, PRINT_SIZE, PRINT_FILES, JOIN };
    Action action = RUN;
    std::string error;  // why the command line is bad (BAD_USAGE)
    std::string sceneFile = "data/meshes.quorin";
    std::string outputFile;  // set: render without a window into this file
    ImageFormat outputFormat = ImageFormat::NONE;
    int threads = 1;  // the machine's core count unless given
    bool watch = false;  // render again whenever a file of the scene is saved
    bool strict = false;  // a warning about a file of the scene fails the parse
    // --size: the frame size of a picture rendered into a file; 0: the scene's.
    int frameWidth = 0, frameHeight = 0;
    // --region: the part of the frame to render into the file (X1, Y1
    // exclusive); checked against the frame once the scene is read.
    bool regionGiven = false;
    Rect region = Rect(0, 0, 0, 0);
    // --join: the part images, stacked from the top into outputFile.
    std::vector<std::string> joinParts;

    // Whether the scene is read for something else than the window: its
    // frame may then be as large as MAX_FRAME_SIZE.
    bool withoutWindow() const { return action == PRINT_SIZE || action == PRINT_FILES || !outputFile.empty(); }
};

// The number of cores, at least 1.
int defaultThreadCount();
CommandLine parseCommandLine(int argc, char** argv);
void printUsage(FILE* to);
void printVersion(FILE* to);
