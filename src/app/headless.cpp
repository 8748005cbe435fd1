#include "app/headless.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "io/bitmap.h"
#include "io/image_output.h"
#include "render/frame_renderer.h"
#include "render/traceable_scene.h"
#include "scene/scene.h"

namespace {

// The progress line on standard error: share of pixels done, time so far and
// an estimate of the time left, redrawn at most ten times a second, and only
// when standard error is a terminal.
class ProgressLine : public FrameListener {
  public:
    ProgressLine() : shown(isatty(STDERR_FILENO) == 1), start(std::chrono::steady_clock::now()) {}

    // Nothing is shown per bucket: the caller's thread need not wake for each.
    bool wantsEveryPiece() const override { return false; }

    bool keepGoing(double done) override {
        if (!shown) return true;
        auto now = std::chrono::steady_clock::now();
        if (drawn && now - lastDrawn < std::chrono::milliseconds(100)) return true;
        lastDrawn = now;
        drawn = true;
        double elapsed = std::chrono::duration<double>(now - start).count();
        char left[32] = "?";
        if (done > 0.001) snprintf(left, sizeof(left), "%.1f s", elapsed * (1 - done) / done);
        fprintf(stderr, "\r\033[K%3d%% done, %.1f s elapsed, %s left", static_cast<int>(done * 100), elapsed, left);
        fflush(stderr);
        return true;
    }

    // Erases the line, leaving the cursor where it started.
    void erase() {
        if (!drawn) return;
        fprintf(stderr, "\r\033[K");
        fflush(stderr);
    }

  private:
    bool shown;
    bool drawn = false;
    std::chrono::steady_clock::time_point start, lastDrawn;
};

void reportUnwritable(const std::string& file, const std::string& why) {
    fprintf(stderr, "Cannot write `%s': %s\n", file.c_str(), why.c_str());
}

}  // namespace

int renderToFile(const CommandLine& cl, const Scene& scene) {
    // A missing directory or a missing permission is reported before the
    // frame is rendered, not after.
    std::string why;
    if (!canCreateBeside(cl.outputFile, why)) {
        reportUnwritable(cl.outputFile, why);
        return EXIT_OUTPUT_FAILED;
    }

    Framebuffer fb(scene.settings.frameWidth, scene.settings.frameHeight);
    FrameOptions options;
    options.threads = cl.threads;
    options.preview = false;  // nothing to show it on; the pixels are the same
    ProgressLine progress;
    TraceableScene frame(scene);
    FrameResult result = renderFrame(frame, fb, options, progress);
    progress.erase();
    printf("Rendertime: %d ms\n", result.renderMs);
    fflush(stdout);

    Bitmap image;
    image.generateEmptyImage(fb.width(), fb.height());
    for (int y = 0; y < fb.height(); y++)
        for (int x = 0; x < fb.width(); x++) image.setPixel(x, y, fb.at(x, y));
    if (!saveImageFile(image, cl.outputFile, cl.outputFormat, why)) {
        reportUnwritable(cl.outputFile, why);
        return EXIT_OUTPUT_FAILED;
    }
    return 0;
}
