// End-to-end test harness: runs the real quorin binary against a private X
// server and drives it the way a user would, with keys and clicks.
//
// What it provides:
//   - One Xvfb per test process, started on first use with -displayfd (so a
//     free display number is picked by the server itself) and stopped when
//     the tests end. DISPLAY is then set in this process, so every command
//     started afterwards (the program, xdotool) talks to that server.
//   - TempDir (tests/support): a fresh directory per test, removed afterwards.
//   - QuorinProcess: the program started with given arguments in a given
//     working directory; standard output and standard error go to two
//     separate files so tests can compare exact texts; exit status as the
//     shell sees it (a return of -1 from SDL_main is 255, -2 is 254).
//   - Waiting helpers that always wait for a condition (window exists,
//     message printed, file written, process ended), never for a fixed time.
//     Each has a timeout (60 s by default) and fails with a message that says
//     what was awaited and what the program had printed so far.
//
// All helpers return testing::AssertionResult; use them as
//   ASSERT_TRUE(proc.waitForStdout("Rendertime:"));
//
// The program must flush the messages a test waits for (it writes to a file
// here, which is fully buffered unless flushed).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace e2e {

const double DEFAULT_TIMEOUT_SECONDS = 60.0;
// The caption of the program's window.
const char* const WINDOW_TITLE = "Quorin rules";

// The display of this process's Xvfb (":N"), started on first call; empty
// after a failure to start it (the failure is reported to the current test).
std::string xDisplay();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
size_t countOccurrences(const std::string& text, const std::string& needle);
// The names in a directory, without "." and "..", sorted; none when it
// cannot be read.
std::vector<std::string> filesIn(const std::string& dir);

// The outcome of a short helper command.
struct CommandResult {
    bool started = false;   // the command could be executed at all
    bool timedOut = false;  // killed at the deadline or given up
    int status = -1;        // exit status when it ended normally
    std::string out, err;
};

// Runs argv (looked up in PATH) with this process's environment, captures
// both streams and kills it at the deadline. `giveUp`, if set, is asked
// every 50 ms and ends the command early when it returns true.
CommandResult runCommand(const std::vector<std::string>& argv, double timeoutSeconds = DEFAULT_TIMEOUT_SECONDS,
                         const std::function<bool()>& giveUp = nullptr);

// Waits until `path` exists and holds a complete BMP: at least the 54 header
// bytes and exactly as many bytes as its header's file-size field says.
testing::AssertionResult waitForCompleteBMP(const std::string& path, double timeoutSeconds = DEFAULT_TIMEOUT_SECONDS);

// The decoded 8-bit RGB pixels of a PNG file, row by row from the top;
// empty when it cannot be read.
std::vector<unsigned char> decodePNG(const std::string& path, int& width, int& height);

// One run of the program.
class QuorinProcess {
  public:
    QuorinProcess() = default;
    // Kills a program that is still running.
    ~QuorinProcess();
    QuorinProcess(const QuorinProcess&) = delete;
    QuorinProcess& operator=(const QuorinProcess&) = delete;

    // Starts QUORIN_BINARY with `args` in `workDir` on this process's Xvfb
    // (SDL's X11 driver forced). Its output goes to two files in a private
    // log directory, not to workDir.
    testing::AssertionResult start(const std::vector<std::string>& args, const std::string& workDir);

    pid_t pid() const { return child; }
    bool running();
    // Everything written so far.
    std::string stdoutText() const;
    std::string stderrText() const;

    // Waits until standard output contains `text` at least `occurrences` times.
    // Fails early when the program ends without printing it.
    testing::AssertionResult waitForStdout(const std::string& text, size_t occurrences = 1,
                                           double timeoutSeconds = DEFAULT_TIMEOUT_SECONDS);
    // Waits for the window titled "Quorin rules" (xdotool search --sync) and
    // stores its id. Fails early when the program ends first.
    testing::AssertionResult waitForWindow(std::string& windowId, double timeoutSeconds = DEFAULT_TIMEOUT_SECONDS);
    // Waits for the process to end and stores its exit status. On timeout the
    // process is killed and the result is a failure; a death by signal is a
    // failure too.
    testing::AssertionResult waitForExit(int& exitStatus, double timeoutSeconds = DEFAULT_TIMEOUT_SECONDS);
    // Sends a signal to the process.
    testing::AssertionResult signal(int sig);

    // Its exit state and everything it printed so far, for failure messages.
    std::string describe() const;

  private:
    pid_t child = -1;
    bool reaped = false;
    int waitStatus = 0;
    TempDir logs;
    std::string outPath, errPath;
};

// Input to the window. Keys are X key names as xdotool knows them ("F12",
// "d", "Escape"), sent to the window with `xdotool key --window`.
testing::AssertionResult sendKey(const std::string& windowId, const std::string& key);
// Sends the keys one after the other in a single xdotool call, with no pause
// between them, so that they usually reach the window before it reads any.
testing::AssertionResult sendKeysAtOnce(const std::string& windowId, const std::vector<std::string>& keys);
// Sends only the key-down event. For keys that end the program (Escape): the
// program acts on the press and closes its window at once, so a release sent
// after it could find no window to go to.
testing::AssertionResult pressKey(const std::string& windowId, const std::string& key);
// Moves the pointer to (x, y) inside the window and clicks `button` (press
// and release).
testing::AssertionResult click(const std::string& windowId, int x, int y, int button = 1);
// Asks the window to close as a window manager's close button does (a
// WM_DELETE_WINDOW message).
testing::AssertionResult closeWindow(const std::string& windowId);
// The window's current size (xdotool getwindowgeometry).
testing::AssertionResult windowSize(const std::string& windowId, int& width, int& height);
// Waits until the window reports the given size.
testing::AssertionResult waitForWindowSize(const std::string& windowId, int width, int height,
                                           double timeoutSeconds = DEFAULT_TIMEOUT_SECONDS);
// Whether a window titled "Quorin rules" exists right now.
bool windowExists();

}  // namespace e2e
