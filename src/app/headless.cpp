#include "app/headless.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "io/image_output.h"
#include "io/picture_join.h"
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

void applyFrameSize(const CommandLine& cl, Scene& scene) {
    if (cl.frameWidth <= 0 || cl.frameHeight <= 0) return;
    scene.settings.frameWidth = cl.frameWidth;
    scene.settings.frameHeight = cl.frameHeight;
}

int renderToFile(const CommandLine& cl, const Scene& scene) {
    const int width = scene.settings.frameWidth, height = scene.settings.frameHeight;
    const Rect whole(0, 0, width, height);
    const Rect region = cl.regionGiven ? cl.region : whole;
    if (!whole.contains(region)) {
        fprintf(stderr, "quorin: region `%d,%d,%d,%d' is not inside the %dx%d frame\n", region.x, region.y,
                region.x + region.w, region.y + region.h, width, height);
        return EXIT_BAD_USAGE;
    }
    // A missing directory, a directory of that name or a missing permission
    // is reported before the frame is rendered, not after.
    std::string why;
    if (!canWriteOutput(cl.outputFile, why)) {
        reportUnwritable(cl.outputFile, why);
        return EXIT_OUTPUT_FAILED;
    }

    // The region and the border of first samples its anti-aliasing reads;
    // nothing more of the frame is held.
    Framebuffer fb(sampledArea(region, width, height));
    FrameOptions options;
    options.threads = cl.threads;
    options.preview = false;  // nothing to show it on; the pixels are the same
    ProgressLine progress;
    TraceableScene frame(scene);
    FrameResult result = renderRegion(frame, width, height, region, fb, options, progress);
    progress.erase();
    printf("Rendertime: %d ms\n", result.renderMs);
    fflush(stdout);
    if (!result.finished) {
        reportUnwritable(cl.outputFile, "the frame was not rendered");
        return EXIT_OUTPUT_FAILED;
    }

    PictureRows picture;
    picture.width = region.w;
    picture.height = region.h;
    picture.row = [&](int y) -> const Color* { return &fb.at(region.x, region.y + y); };
    if (!saveImageFile(picture, cl.outputFile, cl.outputFormat, why)) {
        reportUnwritable(cl.outputFile, why);
        return EXIT_OUTPUT_FAILED;
    }
    return 0;
}

int printFrameSize(const Scene& scene) {
    printf("%dx%d\n", scene.settings.frameWidth, scene.settings.frameHeight);
    return 0;
}

int printSceneFiles(const Scene& scene) {
    // The list holds names looked for that do not exist, and a name once for
    // every time it is named.
    std::vector<std::string> printed;
    for (const std::string& file : scene.files) {
        if (access(file.c_str(), F_OK) != 0) continue;
        if (std::find(printed.begin(), printed.end(), file) != printed.end()) continue;
        printf("%s\n", file.c_str());
        printed.push_back(file);
    }
    return 0;
}

int joinPartPictures(const CommandLine& cl) {
    std::string why;
    if (!canWriteOutput(cl.outputFile, why) || !joinPictures(cl.joinParts, cl.outputFile, MAX_FRAME_SIZE, why)) {
        reportUnwritable(cl.outputFile, why);
        return EXIT_OUTPUT_FAILED;
    }
    return 0;
}
