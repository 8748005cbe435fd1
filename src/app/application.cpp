// The program: reads the command line and the scene, then either renders in
// the window and runs the interactive loop, or renders into an image file;
// the diagnostic mouse click.
#include "app/application.h"

#include <cstdio>

#include "app/command_line.h"
#include "app/display.h"
#include "app/headless.h"
#include "render/camera.h"
#include "render/frame_renderer.h"
#include "render/tracer.h"
#include "scene/scene.h"

namespace {

// Shows the frame in the window as it is rendered. Everything here runs on
// the main thread, the only one that talks to SDL. Finished pixels are
// copied into the window's framebuffer vfb, which the interactive loop
// (magnifier, screenshots) works on afterwards.
class WindowProgress : public FrameListener {
  public:
    void previewDone(const Rect& r, const Framebuffer& fb) override {
        for (int dy = 0; dy < r.h; dy += PREVIEW_CELL)
            for (int dx = 0; dx < r.w; dx += PREVIEW_CELL) {
                int x = r.x + dx, y = r.y + dy;
                vfb[y][x] = fb.at(x, y);
                int w = r.w - dx < PREVIEW_CELL ? r.w - dx : PREVIEW_CELL;
                int h = r.h - dy < PREVIEW_CELL ? r.h - dy : PREVIEW_CELL;
                drawRect(Rect(x, y, w, h), vfb[y][x]);
            }
        refreshRect(r);
    }

    bool regionDone(const Rect& r, const Framebuffer& fb) override {
        // Escape or a quit request: the region is not shown.
        if (userWantsToExit()) return false;
        for (int y = r.y; y < r.y + r.h; y++)
            for (int x = r.x; x < r.x + r.w; x++) vfb[y][x] = fb.at(x, y);
        updateRect(r, vfb);
        return true;
    }

    bool keepGoing(double) override { return !userWantsToExit(); }
};

int renderInWindow(const CommandLine& cl) {
    if (!initGraphics(scene.settings.frameWidth, scene.settings.frameHeight)) return EXIT_WINDOW_FAILED;
    Framebuffer fb(frameWidth(), frameHeight());
    FrameOptions options;
    options.threads = cl.threads;
    options.preview = true;
    WindowProgress window;
    FrameResult result = renderFrame(fb, options, window);
    printf("Rendertime: %d ms\n", result.renderMs);
    fflush(stdout);
    scene.settings.dbg = true;
    waitForUserExit();
    closeGraphics();
    return 0;
}

}  // namespace

void handleMouse(SDL_MouseButtonEvent* mev) {
    if (mev->type == SDL_MOUSEBUTTONUP) return;
    printf("got mouse click from %d %d\n", mev->x, mev->y);
    fflush(stdout);
    // A doubled window shows every frame pixel as 2 x 2 window pixels: the
    // ray is the one of the frame pixel under the pointer.
    int x = mev->x, y = mev->y;
    if (displayDoubleSized()) {
        x /= 2;
        y /= 2;
    }
    // The colour is not used: the point is the diagnostic output of the
    // objects the ray meets while dbg is on. The ray draws from the stream of
    // the pixel's first sample.
    SampleContext ctx(x, y, 0);
    raytrace(scene.camera->getScreenRay(x, y, 0), ctx);
    printf("raytracing completed!\n");
    fflush(stdout);
}

int SDL_main(int argc, char** argv) {
    CommandLine cl = parseCommandLine(argc, argv);
    switch (cl.action) {
        case CommandLine::HELP:
            printUsage(stdout);
            return 0;
        case CommandLine::VERSION:
            printVersion(stdout);
            return 0;
        case CommandLine::BAD_USAGE:
            fprintf(stderr, "%s\n", cl.error.c_str());
            printUsage(stderr);
            return EXIT_BAD_USAGE;
        case CommandLine::RUN:
            break;
    }
    if (!scene.parseScene(cl.sceneFile.c_str())) {
        printf("Scene parsing failed, bailing out!\n");
        return EXIT_SCENE_FAILED;
    }
    if (!cl.outputFile.empty()) return renderToFile(cl);
    return renderInWindow(cl);
}
