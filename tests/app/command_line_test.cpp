// The command line: what each accepted form means, and which forms are bad.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sched.h>

#include "app/command_line.h"
#include "io/utilities.h"

namespace {

// Builds what main would receive: the program name goes in front, so option scanning starts at the
// caller's first argument, and a null pointer ends the array without being counted in argc. The
// vector is taken by value because argv needs writable characters.
CommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quorin");
    // The pointers are collected only after the insertion, which moves the strings. args must not
    // change again until the parser returns.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return parseCommandLine(static_cast<int>(args.size()), argv.data());
}

TEST(CommandLineTest, AcceptedForms) {
    // For an action other than RUN only the action is compared, so the remaining columns of those
    // rows are fillers.
    struct Case {
        std::vector<std::string> args;
        CommandLine::Action action;
        std::string scene, output;
        ImageFormat format;
        int threads;  // 0: the default
    } cases[] = {
        {{}, CommandLine::RUN, "data/meshes.quorin", "", ImageFormat::NONE, 0},
        {{"a.quorin"}, CommandLine::RUN, "a.quorin", "", ImageFormat::NONE, 0},
        {{"a.quorin", "b.quorin"}, CommandLine::RUN, "a.quorin", "", ImageFormat::NONE, 0},  // extras ignored
        {{"-j", "3", "a.quorin"}, CommandLine::RUN, "a.quorin", "", ImageFormat::NONE, 3},
        {{"a.quorin", "-j3"}, CommandLine::RUN, "a.quorin", "", ImageFormat::NONE, 3},
        {{"--threads=256", "a.quorin"}, CommandLine::RUN, "a.quorin", "", ImageFormat::NONE, 256},
        {{"-o", "x.png", "a.quorin"}, CommandLine::RUN, "a.quorin", "x.png", ImageFormat::PNG, 0},
        {{"--output", "dir.d/x.Bmp"}, CommandLine::RUN, "data/meshes.quorin", "dir.d/x.Bmp", ImageFormat::BMP, 0},
        {{"-o", "x.bmp", "-o", "y.png"}, CommandLine::RUN, "data/meshes.quorin", "y.png", ImageFormat::PNG, 0},
        {{"--", "-scene.quorin"}, CommandLine::RUN, "-scene.quorin", "", ImageFormat::NONE, 0},
        {{"-h", "-j", "0"}, CommandLine::BAD_USAGE, "", "", ImageFormat::NONE, 0},  // a bad value wins
        {{"a.quorin", "--help"}, CommandLine::HELP, "", "", ImageFormat::NONE, 0},
        {{"--version"}, CommandLine::VERSION, "", "", ImageFormat::NONE, 0},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Brackets keep the argument boundaries visible when a failing case is printed.
        for (const std::string& a : c.args) shown += " [" + a + "]";
        CommandLine cl = parse(c.args);
        EXPECT_EQ(cl.action, c.action) << shown << ": " << cl.error;
        if (c.action != CommandLine::RUN) continue;
        EXPECT_EQ(cl.sceneFile, c.scene) << shown;
        EXPECT_EQ(cl.outputFile, c.output) << shown;
        EXPECT_EQ(cl.outputFormat, c.format) << shown;
        // A 0 in the table is replaced here because the default depends on the machine running the
        // test.
        EXPECT_EQ(cl.threads, c.threads ? c.threads : defaultThreadCount()) << shown;
    }
}

TEST(CommandLineTest, StrictIsOffUnlessAsked) {
    const struct {
        std::vector<std::string> args;
        bool strict;
    } cases[] = {
        {{"a.quorin"}, false},
        {{"--strict", "a.quorin"}, true},
        {{"a.quorin", "--strict", "-o", "x.png"}, true},
        {{"-w", "--strict"}, true},
    };
    for (const auto& c : cases) {
        CommandLine cl = parse(c.args);
        ASSERT_EQ(cl.action, CommandLine::RUN) << cl.error;
        EXPECT_EQ(cl.strict, c.strict) << c.args.size();
    }
    // The option takes no value, so attaching one is refused rather than ignored.
    EXPECT_EQ(parse({"--strict=yes"}).action, CommandLine::BAD_USAGE);
}

// The default is every core the process may run on: its affinity mask
// (taskset, a container's cores), not every core of the machine.
TEST(CommandLineTest, DefaultThreadCountIsEveryCoreOfTheAffinityMask) {
    // Kept for the whole test: it gives the expected counts and is what the process is restored
    // to.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    // The default is capped at 256: a mask of 300 cores would still give 256 threads.
    EXPECT_EQ(defaultThreadCount(), std::min(CPU_COUNT(&all), 256));
    // Core 0 may be outside the mask, so the lowest permitted core is looked up. The search ends
    // because a running process has at least one.
    int first = 0;
    while (!CPU_ISSET(first, &all)) first++;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // The count is stored and checked only after the full mask is back, so the restriction covers
    // this one call and does not reach later tests.
    const int limited = defaultThreadCount();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(limited, 1);
    // Unlike the thread default, this count is compared without the cap of 256.
    EXPECT_EQ(availableCores(), CPU_COUNT(&all));
}

TEST(CommandLineTest, ParsingTwiceGivesTheSameResult) {
    // getopt keeps state between calls; every parse starts afresh.
    EXPECT_EQ(parse({"-j", "2", "a.quorin"}).threads, 2);
    // If getopt's index were left at 3 by the first call, this scan would begin at b.quorin and
    // miss -j 4.
    CommandLine again = parse({"-j", "4", "b.quorin"});
    EXPECT_EQ(again.threads, 4);
    EXPECT_EQ(again.sceneFile, "b.quorin");
}

TEST(CommandLineTest, WatchNeedsTheWindow) {
    EXPECT_FALSE(parse({"a.quorin"}).watch);
    // Only the first list spells out its type; the loop deduces the element type from it and
    // converts the second.
    for (std::vector<std::string> args : {std::vector<std::string>{"-w", "a.quorin"}, {"a.quorin", "--watch"}}) {
        CommandLine cl = parse(args);
        EXPECT_EQ(cl.action, CommandLine::RUN);
        EXPECT_TRUE(cl.watch);
        EXPECT_EQ(cl.sceneFile, "a.quorin");
    }
    CommandLine cl = parse({"--watch", "-o", "x.png", "a.quorin"});
    EXPECT_EQ(cl.action, CommandLine::BAD_USAGE);
    EXPECT_EQ(cl.error, "quorin: option `--watch' needs the window; it cannot go with `-o'");
}

}  // namespace

namespace {

// What --size, --region, --join and the print options leave in the command
// line; their refusals are tested with their messages end to end.
TEST(CommandLineTest, FrameSizeRegionAndJoin) {
    // The region reaches row 70 although the frame is 1 pixel high, and parsing still accepts it:
    // the two options are not checked against each other here. The sizes come from 70 - 10 = 60
    // and 70 - 5 = 65.
    CommandLine cl = parse({"-s", "16384x1", "--region", "10,5,70,70", "-o", "x.png", "a.quorin"});
    ASSERT_EQ(cl.action, CommandLine::RUN) << cl.error;
    EXPECT_EQ(cl.frameWidth, 16384);
    EXPECT_EQ(cl.frameHeight, 1);
    ASSERT_TRUE(cl.regionGiven);
    EXPECT_EQ(cl.region.x, 10);
    EXPECT_EQ(cl.region.y, 5);
    EXPECT_EQ(cl.region.w, 60);  // X1 and Y1 are exclusive
    EXPECT_EQ(cl.region.h, 65);
    EXPECT_TRUE(cl.withoutWindow());

    cl = parse({"-o", "x.png", "a.quorin"});
    EXPECT_EQ(cl.frameWidth, 0) << "the scene's own size";
    EXPECT_FALSE(cl.regionGiven);
    EXPECT_FALSE(parse({"a.quorin"}).withoutWindow());

    // A size is accepted without an output file when it is only printed; with neither, as in `-s
    // 10x10` below, it is refused.
    cl = parse({"--size=20x30", "--print-size", "a.quorin"});
    EXPECT_EQ(cl.action, CommandLine::PRINT_SIZE) << cl.error;
    EXPECT_EQ(cl.frameWidth, 20);
    EXPECT_TRUE(cl.withoutWindow());
    EXPECT_EQ(parse({"--print-files", "a.quorin"}).action, CommandLine::PRINT_FILES);

    // With --join the option's own value is the output and each remaining name is a part, in the
    // order given, whereas a normal run uses just the first name.
    cl = parse({"-j", "2", "--join", "out.PNG", "p0.png", "p1.png", "p2.png"});
    ASSERT_EQ(cl.action, CommandLine::JOIN) << cl.error;
    EXPECT_EQ(cl.outputFile, "out.PNG");
    EXPECT_EQ(cl.joinParts, (std::vector<std::string>{"p0.png", "p1.png", "p2.png"}));

    // In order: zero width, a region with no columns (X from 1 to 1), a bound one past 16384, a
    // size with nothing to apply it to, a join without parts, and two pairs of actions that
    // exclude each other. Each row needs at least two arguments because the failure message prints
    // bad[1].
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"-s", "0x10", "-o", "x.png"}, {"--region", "1,1,1,2", "-o", "x.png"},
          {"--region", "0,0,16385,1", "-o", "x.png"}, {"-s", "10x10"}, {"--join", "out.png"},
          {"--join", "out.png", "--print-size", "p.png"}, {"--print-size", "--print-files"}})
        EXPECT_EQ(parse(bad).action, CommandLine::BAD_USAGE) << bad[0] << " " << bad[1];
}

}  // namespace
