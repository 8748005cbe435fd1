/*
 * Launches child processes, captures what they print and turns their outcome into test results.
 * The program, xdotool and Xvfb are all forked through spawn; the first two need DISPLAY, so
 * xDisplay() must have started the server before them, and the helpers call it first for that
 * reason. The program writes to log files that are read again from the start on each check, while
 * short commands are read through pipes until both close. Waiting is done by polling a condition
 * against a steady-clock deadline. The server is shared by the whole test process and ends in the
 * global environment's TearDown.
 */
#include "harness.h"

#include <dirent.h>
#include <dlfcn.h>
#include <png.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

// Xlib only for the window-close message; the library itself is loaded at
// run time so that the test binary needs no extra link dependency.
#include <X11/Xlib.h>

namespace e2e {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The pause between two checks in the sleeping loops. Loops that wait on a descriptor use poll()
// with its own 50 ms limit instead, so that they wake as soon as data arrives.
const auto POLL_INTERVAL = std::chrono::milliseconds(20);

// Accepts fractions: 0.5 becomes 500 ms in the clock's own unit. The steady clock keeps a deadline
// valid when the system time is changed during a test.
Clock::time_point deadlineAfter(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// How a child's standard streams and working directory are set up.
struct ChildSetup {
    const char* workDir = nullptr;
    int outFd = -1;      // -1: /dev/null
    int errFd = -1;      // -1: /dev/null
    int passFd = -1;     // handed to the child as descriptor passTarget
    int passTarget = 3;
};

// fork + execvp. Everything the child needs is prepared before the fork, so
// the child only makes async-signal-safe calls. The child is killed when
// this process dies, so no server or program outlives a crashed test.
pid_t spawn(const std::vector<std::string>& argv, const ChildSetup& setup) {
    // These pointers borrow the strings in argv, which must stay unchanged until the fork. The
    // child then has its own copy of the memory. execvp takes non-const pointers, hence the cast,
    // and needs the closing null to find the end of the list.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Close-on-exec applies to this descriptor but not to the copies dup2 makes of it, so the
    // child keeps /dev/null as 0, 1 or 2 and loses the extra number.
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, the death signal was armed too late and would
        // never come. A changed parent id reveals that case.
        if (getppid() != parent) _exit(127);
        if (setup.workDir && chdir(setup.workDir) != 0) _exit(127);
        dup2(devNull, 0);
        dup2(setup.outFd >= 0 ? setup.outFd : devNull, 1);
        dup2(setup.errFd >= 0 ? setup.errFd : devNull, 2);
        if (setup.passFd >= 0) {
            // dup2 of a descriptor onto itself does nothing and would leave close-on-exec set, so
            // the equal case clears the flag by hand. A real copy starts without the flag.
            if (setup.passFd == setup.passTarget)
                fcntl(setup.passFd, F_SETFD, 0);  // keep it across exec
            else
                dup2(setup.passFd, setup.passTarget);
        }
        execvp(args[0], args.data());
        // Reached only when exec failed. runCommand relies on this 127, together with an empty
        // error stream, to report that a command could not be started. _exit skips the exit
        // handlers and stream buffers inherited from the parent.
        _exit(127);
    }
    if (devNull >= 0) close(devNull);
    return pid;
}

// Ends a child for good: SIGTERM first (the X server cleans up its socket),
// SIGKILL if it is still there after a few seconds.
void terminate(pid_t pid) {
    // This guard matters: kill with -1 would signal every process the user may signal, and 0 the
    // whole process group. XServer::stop passes -1 when no server is running.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    auto deadline = deadlineAfter(5);
    while (Clock::now() < deadline) {
        // With WNOHANG the call returns 0 while the child lives. Once it returns the pid, the
        // child is reaped and its number must not be signalled again.
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    kill(pid, SIGKILL);
    // Can block without a deadline because SIGKILL cannot be caught or ignored.
    waitpid(pid, nullptr, 0);
}

// Takes the raw value from waitpid, not an exit code. On Linux a raw 256 reads "exit status 1",
// and a raw 9 reads as killed by signal 9.
std::string describeStatus(int status) {
    std::ostringstream os;
    if (WIFEXITED(status))
        os << "exit status " << WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        os << "killed by signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status)) << ")";
    else
        os << "wait status " << status;
    return os.str();
}

// The X server of this test process.
class XServer {
  public:
    const std::string& display() {
        // A failed start is remembered: later calls return the empty name at once instead of
        // waiting for the full timeout again in every test.
        if (display_.empty() && !triedToStart) start();
        return display_;
    }
    const std::string& failure() const { return failure_; }
    void stop() {
        terminate(pid);
        // Makes a second stop() harmless, since terminate ignores -1. That happens when start()
        // has already given up and TearDown calls stop() again.
        pid = -1;
    }

  private:
    void start() {
        triedToStart = true;
        logs = std::make_unique<TempDir>();
        std::string logPath = logs->file("xvfb.log");
        int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int fds[2];
        // Both ends are close-on-exec, so the server receives just the copy that spawn places at
        // passTarget.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            failure_ = std::string("pipe: ") + strerror(errno);
            return;
        }
        // -displayfd: the server picks a free display number and writes it
        // to the descriptor once it accepts connections. The screen is large
        // enough for a doubled 1024 x 1024 window.
        ChildSetup setup;
        setup.errFd = logFd;
        setup.outFd = logFd;
        setup.passFd = fds[1];
        pid = spawn({"Xvfb", "-displayfd", std::to_string(setup.passTarget), "-noreset", "-nolisten", "tcp", "-screen",
                     "0", "2100x2100x24"},
                    setup);
        // The parent must give up its write end. Otherwise the read below would never see end of
        // file when the server dies early, and the loop would run to the deadline.
        close(fds[1]);
        if (logFd >= 0) close(logFd);
        std::string number;
        auto deadline = deadlineAfter(DEFAULT_TIMEOUT_SECONDS);
        bool done = false;
        // The number may arrive in pieces, so text is collected until a newline. After "9" and
        // then "9\n" the display is 99; stopping at the first read would give 9.
        while (!done && Clock::now() < deadline) {
            pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[32];
                ssize_t n = read(fds[0], buf, sizeof(buf));
                if (n <= 0) break;  // the server closed it: it is gone
                number.append(buf, size_t(n));
                done = number.find('\n') != std::string::npos;
            }
        }
        close(fds[0]);
        if (!done) {
            // The cast to int prints "60" where the double would print "60.000000".
            failure_ = "Xvfb did not report its display within " + std::to_string(int(DEFAULT_TIMEOUT_SECONDS)) +
                       " s; its log:\n" + readFile(logPath);
            stop();
            return;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
        // Every command started from now on uses this server.
        setenv("DISPLAY", display_.c_str(), 1);
    }

    pid_t pid = -1;
    bool triedToStart = false;
    std::string display_, failure_;
    std::unique_ptr<TempDir> logs;
};

// Built on first use, so it does not depend on the order in which global objects are initialised.
// The server process is ended by TearDown, not by destroying this object.
XServer& xServer() {
    static XServer server;
    return server;
}

// Stops the X server when all tests of the process have run.
class XServerEnvironment : public testing::Environment {
  public:
    void TearDown() override { xServer().stop(); }
};

// Runs during static initialisation, before the tests start, so no main function has to register
// it. GoogleTest takes ownership of the object, which is why nothing deletes it here.
testing::Environment* const xServerEnvironment = testing::AddGlobalTestEnvironment(new XServerEnvironment);

// Builds text for failure messages, not for a shell: {"xdotool", "key"} becomes 'xdotool' 'key'.
// The quotes make empty arguments and spaces visible.
std::string commandLine(const std::vector<std::string>& argv) {
    std::string s;
    for (const std::string& a : argv) s += (s.empty() ? "" : " ") + ("'" + a + "'");
    return s;
}

testing::AssertionResult runXdotool(const std::vector<std::string>& argv, CommandResult* result = nullptr) {
    // The call does more than check: it starts the server if needed and sets DISPLAY, which the
    // command then inherits.
    if (xDisplay().empty()) return testing::AssertionFailure() << "no X server: " << xServer().failure();
    CommandResult r = runCommand(argv, 30);
    // Stored before the outcome is judged, so the caller gets the output of a failed command too.
    if (result) *result = r;
    if (!r.started || r.timedOut || r.status != 0)
        return testing::AssertionFailure() << commandLine(argv) << " failed (" << (r.timedOut ? "timed out" : "status ")
                                           << (r.timedOut ? "" : std::to_string(r.status)) << "): " << r.err;
    return testing::AssertionSuccess();
}

}  // namespace

std::string xDisplay() {
    const std::string& display = xServer().display();
    // This failure is non-fatal and the test carries on, so callers must still check for an empty
    // name. It is added again on every call after a failed start.
    if (display.empty()) ADD_FAILURE() << "cannot start Xvfb: " << xServer().failure();
    return display;
}

// ---------------------------------------------------------------------------
// Files

std::vector<unsigned char> decodePNG(const std::string& path, int& width, int& height) {
    png_image image = {};
    // libpng's simplified interface rejects an image whose version field is not set before the
    // first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // Must be set after the header is read and before the size is computed: libpng converts the
    // file to this format, and PNG_IMAGE_SIZE depends on it. A 2 x 2 image needs 2 * 2 * 3 = 12
    // bytes.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    // The outputs are written only after a full decode, so on failure the caller's values are
    // unchanged.
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return pixels;
}

// A missing or unreadable file gives an empty string, the same as an empty file. The polling
// helpers depend on this, since they may look before the file exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// Replaces any earlier content. A failure is recorded against the current test but does not stop
// it.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out.good()) ADD_FAILURE() << "cannot write " << path;
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    // readdir promises no order, so sorting lets tests compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

size_t countOccurrences(const std::string& text, const std::string& needle) {
    // An empty needle would match at every position without moving the search forward, and the
    // loop would not end.
    if (needle.empty()) return 0;
    size_t count = 0;
    // Continues after the whole match, so overlaps are not counted: "aa" occurs once in "aaa" and
    // twice in "aaaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) count++;
    return count;
}

testing::AssertionResult waitForCompleteBMP(const std::string& path, double timeoutSeconds) {
    auto deadline = deadlineAfter(timeoutSeconds);
    std::string content;
    // Checks before looking at the clock, so even a timeout of 0 gets one try.
    do {
        content = readFile(path);
        if (content.size() >= 54 && content[0] == 'B' && content[1] == 'M') {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(content.data()) + 2;
            // The size is stored low byte first at offsets 2 to 5. Bytes 36 00 0C 00 (hex) give 54
            // + 12 * 65536 = 786486, which is a 54-byte header plus 512 x 512 x 3 bytes of pixels.
            // A file still being written is shorter than that and is read again.
            size_t declared = size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
            if (declared == content.size()) return testing::AssertionSuccess();
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    } while (Clock::now() < deadline);
    return testing::AssertionFailure() << "no complete BMP file at " << path << " within " << timeoutSeconds
                                       << " s (" << content.size() << " bytes there)";
}

// ---------------------------------------------------------------------------
// Commands

CommandResult runCommand(const std::vector<std::string>& argv, double timeoutSeconds,
                         const std::function<bool()>& giveUp) {
    CommandResult r;
    int out[2], err[2];
    // Failing to create a pipe or to fork returns the default result, with started false and
    // status -1.
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    ChildSetup setup;
    setup.outFd = out[1];
    setup.errFd = err[1];
    pid_t pid = spawn(argv, setup);
    // Without closing these, the parent itself would hold the pipes open and end of file would
    // never arrive.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return r;
    }
    r.started = true;

    auto deadline = deadlineAfter(timeoutSeconds);
    bool outOpen = true, errOpen = true;
    int status = 0;
    bool ended = false;
    // Output is drained first and the child is reaped only after both pipes have closed, so text
    // written just before the end is kept. Reading both in one loop also keeps the child from
    // blocking on a full pipe that nobody empties.
    while (!ended) {
        if (Clock::now() >= deadline || (giveUp && giveUp())) {
            // Set for a give-up as well as for the deadline, so a caller that passes giveUp has to
            // find out which it was, as waitForWindow does. Output captured so far stays in the
            // result and status stays -1.
            r.timedOut = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        if (outOpen || errOpen) {
            // poll skips entries with a negative descriptor. A closed stream therefore keeps its
            // slot, and index 0 remains standard output and 1 standard error.
            pollfd p[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
            if (poll(p, 2, 50) > 0) {
                char buf[4096];
                for (int i = 0; i < 2; i++) {
                    // A hang-up can come with data still in the pipe. Reading goes on until it
                    // returns 0, and only then is the stream marked closed.
                    if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    ssize_t n = read(p[i].fd, buf, sizeof(buf));
                    if (n > 0)
                        (i == 0 ? r.out : r.err).append(buf, size_t(n));
                    else
                        (i == 0 ? outOpen : errOpen) = false;
                }
            }
        } else {
            std::this_thread::sleep_for(POLL_INTERVAL);
        }
        if (!outOpen && !errOpen) ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    close(out[0]);
    close(err[0]);
    if (!r.timedOut) {
        // An exit status of 127 with nothing on standard error is taken as spawn's own failure
        // code. A shell that exits with 127 after printing an error still counts as started.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && r.err.empty()) r.started = false;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return r;
}

// ---------------------------------------------------------------------------
// The program

QuorinProcess::~QuorinProcess() {
    // A reaped pid may already belong to another process, so it must not be signalled. The wait
    // leaves no zombie and finishes before the member holding the log directory is destroyed.
    if (child > 0 && !reaped) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

testing::AssertionResult QuorinProcess::start(const std::vector<std::string>& args, const std::string& workDir) {
    // The pid is kept after the program ends, so one object serves one run. After a failed fork it
    // is -1 and start may be called again.
    if (child > 0) return testing::AssertionFailure() << "the program was already started";
    if (xDisplay().empty()) return testing::AssertionFailure() << "no X server: " << xServer().failure();
    // Whatever the calling environment says, the window goes to our server.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    outPath = logs.file("stdout.txt");
    errPath = logs.file("stderr.txt");
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0 || errFd < 0) {
        if (outFd >= 0) close(outFd);
        if (errFd >= 0) close(errFd);
        return testing::AssertionFailure() << "cannot create the output files in " << logs.path;
    }
    std::vector<std::string> argv = {QUORIN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildSetup setup;
    // Must name an existing directory: with an empty or missing one, chdir fails in the child and
    // the program ends with 127. Only the child changes directory.
    setup.workDir = workDir.c_str();
    setup.outFd = outFd;
    setup.errFd = errFd;
    child = spawn(argv, setup);
    close(outFd);
    close(errFd);
    if (child < 0) return testing::AssertionFailure() << "fork failed: " << strerror(errno);
    // Success means the fork worked. A program that could not be executed shows up later, as exit
    // status 127.
    return testing::AssertionSuccess();
}

bool QuorinProcess::running() {
    if (child <= 0 || reaped) return false;
    // The one place where a normal end is noticed. waitStatus is kept because a child can be
    // reaped only once; after that, the flag answers without another waitpid.
    if (waitpid(child, &waitStatus, WNOHANG) == child) reaped = true;
    return !reaped;
}

std::string QuorinProcess::stdoutText() const { return outPath.empty() ? "" : readFile(outPath); }
std::string QuorinProcess::stderrText() const { return errPath.empty() ? "" : readFile(errPath); }

// Does not query the process: the state is that of the latest running() call or kill, so the
// waiting methods call running() before they build a message.
std::string QuorinProcess::describe() const {
    std::ostringstream os;
    os << "\n  program: " << (child <= 0 ? "not started" : reaped ? describeStatus(waitStatus) : "running")
       << "\n  stdout: \"" << stdoutText() << "\"\n  stderr: \"" << stderrText() << "\"";
    return os.str();
}

testing::AssertionResult QuorinProcess::waitForStdout(const std::string& text, size_t occurrences,
                                                      double timeoutSeconds) {
    auto deadline = deadlineAfter(timeoutSeconds);
    for (;;) {
        // Checked before the output is read, so that output written just
        // before the end is still seen.
        bool alive = running();
        // Counts from the start of the run, not from the previous wait. To wait for a second
        // "Rendertime:", ask for 2 occurrences.
        if (countOccurrences(stdoutText(), text) >= occurrences) return testing::AssertionSuccess();
        if (!alive)
            return testing::AssertionFailure() << "the program ended before printing \"" << text << "\" "
                                               << occurrences << " time(s)" << describe();
        if (Clock::now() >= deadline)
            return testing::AssertionFailure() << "\"" << text << "\" not printed " << occurrences
                                               << " time(s) within " << timeoutSeconds << " s" << describe();
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

testing::AssertionResult QuorinProcess::waitForWindow(std::string& windowId, double timeoutSeconds) {
    // The name is a regular expression, and the anchors keep longer titles that contain this one
    // from matching. With --sync xdotool itself waits for the window, so the time limit comes from
    // runCommand.
    std::vector<std::string> argv = {"xdotool", "search", "--sync", "--name", std::string("^") + WINDOW_TITLE + "$"};
    // Without this callback xdotool would go on waiting for a window that a finished program can
    // no longer open.
    CommandResult r = runCommand(argv, timeoutSeconds, [this] { return !running(); });
    if (!r.started) return testing::AssertionFailure() << "cannot run xdotool";
    if (r.timedOut)
        return testing::AssertionFailure() << (running() ? "no window titled \"" : "the program ended before a window \"")
                                           << WINDOW_TITLE << "\" appeared (waited up to " << timeoutSeconds << " s)"
                                           << describe();
    // xdotool prints one id per line; if several windows match, the first is used.
    std::istringstream lines(r.out);
    std::getline(lines, windowId);
    if (r.status != 0 || windowId.empty())
        return testing::AssertionFailure() << commandLine(argv) << " failed: " << r.err << describe();
    return testing::AssertionSuccess();
}

testing::AssertionResult QuorinProcess::waitForExit(int& exitStatus, double timeoutSeconds) {
    auto deadline = deadlineAfter(timeoutSeconds);
    while (running()) {
        if (Clock::now() >= deadline) {
            // running() has just returned true, so the child is not reaped and the pid is still
            // ours. The blocking wait then fills waitStatus for the message.
            kill(child, SIGKILL);
            waitpid(child, &waitStatus, 0);
            reaped = true;
            return testing::AssertionFailure() << "the program did not exit within " << timeoutSeconds
                                               << " s and was killed" << describe();
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    // running() is also false for a program that never started, so that case must be ruled out
    // before waitStatus is interpreted.
    if (child <= 0) return testing::AssertionFailure() << "the program was never started";
    if (!WIFEXITED(waitStatus)) return testing::AssertionFailure() << "the program did not exit normally" << describe();
    exitStatus = WEXITSTATUS(waitStatus);
    return testing::AssertionSuccess();
}

testing::AssertionResult QuorinProcess::signal(int sig) {
    // Also reaps a program that has just ended, so the signal cannot go to a pid that has been
    // freed for reuse.
    if (!running()) return testing::AssertionFailure() << "the program is not running" << describe();
    if (kill(child, sig) != 0) return testing::AssertionFailure() << "kill: " << strerror(errno);
    return testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Window input

testing::AssertionResult sendKey(const std::string& windowId, const std::string& key) {
    // Success means that xdotool ran without error, not that the program has handled the key. Wait
    // for the effect separately, for example with waitForStdout.
    return runXdotool({"xdotool", "key", "--window", windowId, key});
}

testing::AssertionResult sendKeysAtOnce(const std::string& windowId, const std::vector<std::string>& keys) {
    // A delay of 0 replaces xdotool's default pause between keys. Options must come before the key
    // names, which are appended next.
    std::vector<std::string> argv = {"xdotool", "key", "--window", windowId, "--delay", "0"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return runXdotool(argv);
}

testing::AssertionResult pressKey(const std::string& windowId, const std::string& key) {
    return runXdotool({"xdotool", "keydown", "--window", windowId, key});
}

// Coordinates are relative to the window. For (10, 20) the pointer goes to (11, 21), then to (10,
// 20), and then clicks; one xdotool call runs these steps in order.
testing::AssertionResult click(const std::string& windowId, int x, int y, int button) {
    // The pointer first goes one pixel off the target: a synchronous move to
    // where the pointer already is waits for a motion that never comes.
    return runXdotool({"xdotool", "mousemove", "--window", windowId, std::to_string(x + 1), std::to_string(y + 1),
                       "mousemove", "--sync", "--window", windowId, std::to_string(x), std::to_string(y), "click",
                       std::to_string(button)});
}

testing::AssertionResult windowSize(const std::string& windowId, int& width, int& height) {
    CommandResult r;
    testing::AssertionResult ok = runXdotool({"xdotool", "getwindowgeometry", windowId}, &r);
    if (!ok) return ok;
    size_t at = r.out.find("Geometry: ");
    // Both numbers must parse: "Geometry: 1024x768" gives 1024 and 768. A partial match may
    // already have overwritten width, so use the values only after success.
    if (at == std::string::npos || sscanf(r.out.c_str() + at, "Geometry: %dx%d", &width, &height) != 2)
        return testing::AssertionFailure() << "unexpected xdotool getwindowgeometry output: " << r.out;
    return testing::AssertionSuccess();
}

testing::AssertionResult waitForWindowSize(const std::string& windowId, int width, int height,
                                           double timeoutSeconds) {
    auto deadline = deadlineAfter(timeoutSeconds);
    int w = 0, h = 0;
    for (;;) {
        testing::AssertionResult ok = windowSize(windowId, w, h);
        // A failed query, for instance because the window is gone, ends the wait at once; a wrong
        // size is simply asked for again.
        if (!ok) return ok;
        if (w == width && h == height) return testing::AssertionSuccess();
        if (Clock::now() >= deadline)
            return testing::AssertionFailure() << "window " << windowId << " is " << w << "x" << h << ", not " << width
                                               << "x" << height << " after " << timeoutSeconds << " s";
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

bool windowExists() {
    if (xDisplay().empty()) return false;
    // Has no --sync, so it answers for the present moment instead of waiting. A command that fails
    // or cannot run counts as no window.
    CommandResult r = runCommand({"xdotool", "search", "--name", std::string("^") + WINDOW_TITLE + "$"}, 30);
    return r.status == 0 && !r.out.empty();
}

testing::AssertionResult closeWindow(const std::string& windowId) {
    std::string display = xDisplay();
    if (display.empty()) return testing::AssertionFailure() << "no X server: " << xServer().failure();
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return testing::AssertionFailure() << "cannot load libX11: " << dlerror();
    auto openDisplay = reinterpret_cast<Display* (*)(const char*)>(dlsym(lib, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<Atom (*)(Display*, const char*, int)>(dlsym(lib, "XInternAtom"));
    auto sendEvent = reinterpret_cast<int (*)(Display*, Window, int, long, XEvent*)>(dlsym(lib, "XSendEvent"));
    auto sync = reinterpret_cast<int (*)(Display*, int)>(dlsym(lib, "XSync"));
    auto closeDisplay = reinterpret_cast<int (*)(Display*)>(dlsym(lib, "XCloseDisplay"));
    // From here on failures are stored rather than returned, so every outcome reaches the dlclose
    // at the end.
    testing::AssertionResult result = testing::AssertionSuccess();
    Display* dpy = nullptr;
    if (!openDisplay || !internAtom || !sendEvent || !sync || !closeDisplay) {
        result = testing::AssertionFailure() << "libX11 lacks a needed function";
    } else if (!(dpy = openDisplay(display.c_str()))) {
        result = testing::AssertionFailure() << "cannot open display " << display;
    } else {
        // What a window manager sends when the close button is pressed.
        XEvent ev;
        // XEvent is a union larger than the fields set below; clearing it keeps stack contents out
        // of the rest.
        memset(&ev, 0, sizeof(ev));
        ev.xclient.type = ClientMessage;
        // Expects the decimal id that waitForWindow stores; std::stoul throws if the text does not
        // begin with a number.
        ev.xclient.window = static_cast<Window>(std::stoul(windowId));
        ev.xclient.message_type = internAtom(dpy, "WM_PROTOCOLS", 0);
        // Declares the data as 32-bit items, which Xlib takes from the array of longs filled
        // below.
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(internAtom(dpy, "WM_DELETE_WINDOW", 0));
        ev.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        if (!sendEvent(dpy, ev.xclient.window, 0, NoEventMask, &ev))
            result = testing::AssertionFailure() << "XSendEvent failed";
        // XSendEvent only queues the request. XSync sends it and waits until the server has
        // processed it, but the program may still be reacting, so follow with waitForExit.
        sync(dpy, 0);
        closeDisplay(dpy);
    }
    dlclose(lib);
    return result;
}

}  // namespace e2e
