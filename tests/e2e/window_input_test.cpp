// The window's own input handling on the test X server: a key that reaches
// the window while it changes size is not lost. (The window's event layer
// throws away every event it has read but not handled when it sets a new
// video mode; the key sent here is waiting on the connection when the size
// changes, so without the window holding input aside it would be gone.)
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "app/display.h"
#include "e2e/harness.h"

namespace {

using namespace e2e;

// Whether a press of F12 comes out of the window's event queue within a few
// seconds.
bool f12Arrives() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    SDL_Event ev;
    while (std::chrono::steady_clock::now() < deadline) {
        while (SDL_PollEvent(&ev))
            if (ev.type == SDL_KEYDOWN && ev.key.keysym.sym == SDLK_F12) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(WindowInput, AKeySentWhileTheWindowChangesSizeIsKept) {
    ASSERT_FALSE(xDisplay().empty());
    unsetenv("SDL_VIDEODRIVER");
    Display display;
    ASSERT_TRUE(display.open(64, 48));
    std::string window;
    {
        CommandResult r = runCommand({"xdotool", "search", "--sync", "--name", std::string("^") + WINDOW_TITLE + "$"});
        ASSERT_EQ(r.status, 0) << r.err;
        window = r.out.substr(0, r.out.find('\n'));
    }
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
    }

    struct Case {
        const char* change;
        std::function<void()> apply;
        int width, height;
    };
    const Case cases[] = {
        {"resize", [&] { ASSERT_TRUE(display.resize(100, 80)); }, 100, 80},
        {"double", [&] { display.makeDoubleSize(); }, 200, 160},
    };
    for (const Case& c : cases) {
        // xdotool has ended, so the server has taken the key and sent it on
        // to the window's connection before the size changes.
        CommandResult sent = runCommand({"xdotool", "key", "--window", window, "F12"});
        ASSERT_EQ(sent.status, 0) << sent.err;
        c.apply();
        EXPECT_EQ(display.width(), c.width) << c.change;
        EXPECT_EQ(display.height(), c.height) << c.change;
        EXPECT_TRUE(f12Arrives()) << c.change;
    }
    display.close();
}

}  // namespace
