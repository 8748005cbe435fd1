// The program: reads the command line and the scene, then either renders in
// the window and runs the interactive loop, or renders into an image file;
// the diagnostic mouse click.
#include "app/application.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/camera_control.h"
#include "app/command_line.h"
#include "app/display.h"
#include "app/file_watch.h"
#include "app/headless.h"
#include "app/scene_reload.h"
#include "app/window_connection.h"
#include "catalog/element_classes.h"
#include "render/camera.h"
#include "render/frame_renderer.h"
#include "render/traceable_scene.h"
#include "scene/scene.h"

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

bool cameraMoveOfKey(SDLKey key, CameraMove& move) {
    switch (key) {
        case SDLK_LEFT:
            move = CAMERA_TURN_LEFT;
            return true;
        case SDLK_RIGHT:
            move = CAMERA_TURN_RIGHT;
            return true;
        case SDLK_UP:
            move = CAMERA_TILT_UP;
            return true;
        case SDLK_DOWN:
            move = CAMERA_TILT_DOWN;
            return true;
        case SDLK_PAGEUP:
            move = CAMERA_FORWARD;
            return true;
        case SDLK_PAGEDOWN:
            move = CAMERA_BACK;
            return true;
        default:
            return false;
    }
}

// The P key: the camera of the frame on screen (as focused for it), as a
// definition to paste into the scene file.
void printCamera(const Camera* camera) {
    if (!camera) return;
    fputs(cameraDefinition(*camera).c_str(), stdout);
    fflush(stdout);
}

// The window as a live view: the frame on screen, camera moves from the
// keyboard and, with --watch, the scene read again whenever one of its files
// is saved. A new scene or a move aborts the frame being rendered and starts
// the next one; Escape or a quit request ends the program.
class LiveWindow : public FrameListener, public ClickHandler {
  public:
    LiveWindow(const CommandLine& cl_, Scene& scene_, Display& display_, std::shared_ptr<AssetCache> assets)
        : cl(cl_), scene(scene_), display(display_) {
        if (cl.watch) {
            watch.reset(new FileWatch);
            if (watch->ok()) {
                watch->watchFiles(scene.files);
                reload.reset(new SceneReload(cl.sceneFile, cl.strict, std::move(assets)));
            } else {
                watch.reset();
            }
        }
    }

    int run();

    void previewDone(const Rect& r, const Framebuffer& fb) override {
        for (int dy = 0; dy < r.h; dy += PREVIEW_CELL)
            for (int dx = 0; dx < r.w; dx += PREVIEW_CELL) {
                int x = r.x + dx, y = r.y + dy;
                display.pixels()[y][x] = fb.at(x, y);
                int w = r.w - dx < PREVIEW_CELL ? r.w - dx : PREVIEW_CELL;
                int h = r.h - dy < PREVIEW_CELL ? r.h - dy : PREVIEW_CELL;
                display.drawRect(Rect(x, y, w, h), fb.at(x, y));
            }
        display.refreshRect(r);
        if (++previewBuckets == frameBuckets) previewShownAt = Clock::now();
    }

    bool regionDone(const Rect& r, const Framebuffer& fb) override {
        // Escape, a quit request, a move or a new scene: the region is not
        // shown.
        if (!pollWhileRendering()) return false;
        // A frame that is one region has been shown piece by piece already.
        bool wholeFrame = r.x == 0 && r.y == 0 && r.w == fb.width() && r.h == fb.height();
        presentPieces();
        if (wholeFrame && piecesShown == frameBuckets) return true;
        show(r, fb);
        return true;
    }

    void pieceFinished(const Rect& piece, const Framebuffer& fb) override {
        // Drawn now, presented with the rest of its batch by keepGoing, which
        // follows every batch of finished pieces: one request to the X
        // server per batch instead of one per piece.
        copyToWindowBuffer(piece, fb);
        Rect drawn;
        if (display.drawPixels(piece, drawn)) unpresented.push_back(drawn);
        piecesShown++;
    }

    bool keepGoing(double) override {
        presentPieces();
        return pollWhileRendering();
    }

    // A click on the finished picture traces the ray of the frame pixel
    // under the pointer with the click diagnostic on.
    void clicked(const SDL_MouseButtonEvent& event) override;

  private:
    void copyToWindowBuffer(const Rect& r, const Framebuffer& fb) {
        Color(*pixels)[VFB_MAX_SIZE] = display.pixels();
        for (int y = r.y; y < r.y + r.h; y++) std::copy(&fb.at(r.x, y), &fb.at(r.x, y) + r.w, &pixels[y][r.x]);
    }
    void presentPieces() {
        display.presentRects(unpresented);
        unpresented.clear();
    }
    // Copies `r` of the frame into the window's framebuffer and onto the
    // screen.
    void show(const Rect& r, const Framebuffer& fb) {
        copyToWindowBuffer(r, fb);
        display.updateRect(r);
    }
    // Takes the pending events while a frame renders; false when the frame
    // must stop. Keys other than Escape, the moves and P are dropped, as are
    // clicks: they belong to the finished picture.
    bool pollWhileRendering();
    // A save was seen: the scene file is read again into a fresh scene on a
    // thread of its own, superseding a read still running.
    void readSceneAgain() { reload->start(watch->changeTime()); }
    // A finished read becomes pendingScene; a scene that does not parse
    // leaves everything as it is.
    void takeReadScene();
    // Applies what stopped the last frame or arrived after it.
    void applyPending();
    // The interactive loop after a frame; false when the program must end.
    bool waitForNextFrame();
    // A camera key was taken: the move waits for the next frame, timed
    // from the first key of those the frame will show.
    void addMove(CameraMove move) {
        if (pendingMoves.empty()) keyAt = Clock::now();
        pendingMoves.push_back(move);
    }
    // The timing lines of a finished frame that a save or a camera key
    // brought.
    void reportLatency();

    const CommandLine& cl;
    Scene& scene;
    Display& display;
    // The frame being rendered or on screen, prepared from `scene`.
    std::unique_ptr<TraceableScene> frame;
    std::unique_ptr<FileWatch> watch;
    std::unique_ptr<SceneReload> reload;  // with watch
    bool quit = false;
    std::unique_ptr<Scene> pendingScene;
    std::vector<CameraMove> pendingMoves;

    // When the save that brought the frame's scene was seen, and whether it
    // did; when the first camera key of the frame's moves was taken, and
    // whether there were any: for the timing lines.
    bool reloaded = false;
    bool moved = false;
    Clock::time_point savedAt, previewShownAt;
    Clock::time_point keyAt, movedAt;
    int previewBuckets = 0, frameBuckets = 0;
    int piecesShown = 0;  // buckets of a one-region frame shown so far
    std::vector<Rect> unpresented;  // drawn into the window, not yet presented

    static const int POLL_INTERVAL_MS = 20;
    static const int READ_POLL_MS = 5;
    bool polledOnce = false;
    Clock::time_point lastPoll;
};

bool LiveWindow::pollWhileRendering() {
    // Asking the X server for events costs a round trip: while rendering it
    // is done at most every POLL_INTERVAL_MS, which is still far quicker
    // than a person notices, instead of after every bucket.
    Clock::time_point now = Clock::now();
    if (polledOnce && millisecondsBetween(lastPoll, now) < POLL_INTERVAL_MS)
        return !quit && pendingMoves.empty() && !pendingScene;
    polledOnce = true;
    lastPoll = now;
    SDL_Event ev;
    while (!quit && SDL_PollEvent(&ev)) {
        if (ev.type == SDL_QUIT) {
            quit = true;
        } else if (ev.type == SDL_KEYDOWN) {
            CameraMove move;
            if (ev.key.keysym.sym == SDLK_ESCAPE)
                quit = true;
            else if (cameraMoveOfKey(ev.key.keysym.sym, move))
                addMove(move);
            else if (ev.key.keysym.sym == SDLK_p)
                printCamera(frame ? frame->camera() : nullptr);
        }
    }
    if (!quit && watch) {
        if (watch->waitForChange(0)) readSceneAgain();
        takeReadScene();
    }
    return !quit && pendingMoves.empty() && !pendingScene;
}

void LiveWindow::takeReadScene() {
    SceneReload::Result read;
    if (!reload->take(read)) return;
    if (!read.scene) {
        printf("Scene parsing failed, the previous picture stays.\n");
        fflush(stdout);
        // A file the broken scene names newly is watched too: saving it may
        // be what mends the scene.
        std::vector<std::string> files = pendingScene ? pendingScene->files : scene.files;
        files.insert(files.end(), read.files.begin(), read.files.end());
        watch->watchFiles(files);
        return;
    }
    watch->watchFiles(read.files);
    pendingScene = std::move(read.scene);
    savedAt = read.savedAt;
}

void LiveWindow::applyPending() {
    reloaded = false;
    moved = !pendingMoves.empty();
    if (moved) movedAt = keyAt;
    if (pendingScene) {
        // The old scene goes with the fresh object, after the frame that used
        // it has ended; so does the frame prepared from it.
        frame.reset();
        scene.swap(*pendingScene);
        pendingScene.reset();
        reloaded = true;
    }
    double extent = sceneExtent(scene);
    if (scene.camera)
        for (CameraMove move : pendingMoves) moveCamera(*scene.camera, move, extent);
    pendingMoves.clear();
}

bool LiveWindow::waitForNextFrame() {
    SDL_Event ev;
    for (;;) {
        if (!SDL_PollEvent(&ev)) {
            // Idle: asleep until input arrives (a key is answered at once),
            // at most 100 ms.
            if (!watch) {
                waitForWindowInput(100);
                continue;
            }
            // While a save is read, its end is looked for often; otherwise
            // a save or input wakes the loop at once.
            if (watch->waitForChange(reload->busy() ? READ_POLL_MS : 100, windowConnectionFd())) readSceneAgain();
            takeReadScene();
            if (pendingScene) return true;
            continue;
        }
        CameraMove move;
        if (ev.type == SDL_KEYDOWN && cameraMoveOfKey(ev.key.keysym.sym, move)) {
            addMove(move);
            return true;
        }
        if (ev.type == SDL_KEYDOWN && ev.key.keysym.sym == SDLK_p) {
            printCamera(frame ? frame->camera() : nullptr);
            continue;
        }
        if (display.handleInteractiveEvent(ev, *this)) return false;
    }
}

int LiveWindow::run() {
    for (;;) {
        // A new frame size, or a window doubled for the last picture: the
        // frame is rendered at its own size.
        if (!display.resize(scene.settings.frameWidth, scene.settings.frameHeight)) return EXIT_WINDOW_FAILED;
        Framebuffer fb(display.width(), display.height());
        RegionsList buckets;
        splitIntoBuckets(fb.width(), fb.height(), buckets);
        frameBuckets = buckets.numRects;
        previewBuckets = 0;
        piecesShown = 0;
        unpresented.clear();

        frame.reset(new TraceableScene(scene));
        FrameOptions options;
        options.threads = cl.threads;
        options.preview = true;
        FrameResult result = renderFrame(*frame, fb, options, *this);
        // A frame stopped for a newer view is not reported: it has no time of
        // its own worth knowing.
        if (result.finished || quit) {
            printf("Rendertime: %d ms\n", result.renderMs);
            if (result.finished) reportLatency();
            fflush(stdout);
        }
        if (quit) return 0;
        // The frame renders with the scene file's own dbg setting; clicks on
        // the finished picture report with the diagnostic switched on.
        frame->setDiagnostics(true);
        if (pendingMoves.empty() && !pendingScene && !waitForNextFrame()) return 0;
        applyPending();
    }
}

void LiveWindow::reportLatency() {
    const Clock::time_point finishedAt = Clock::now();
    const bool previewShown = previewBuckets == frameBuckets && frameBuckets > 0;
    // "WHAT: [preview shown N ms and ]frame finished M ms after the CAUSE"
    auto report = [&](const char* what, const char* cause, Clock::time_point since) {
        if (previewShown)
            printf("%s: preview shown %d ms and frame finished %d ms after the %s\n", what,
                   millisecondsBetween(since, previewShownAt), millisecondsBetween(since, finishedAt), cause);
        else
            printf("%s: frame finished %d ms after the %s\n", what, millisecondsBetween(since, finishedAt), cause);
    };
    if (reloaded) report("Scene reloaded", "save", savedAt);
    if (moved) report("Camera moved", "key", movedAt);
}

int renderInWindow(const CommandLine& cl, Scene& scene, std::shared_ptr<AssetCache> assets) {
    // The files are watched before the window appears: a save from then on
    // is never missed.
    Display display;
    LiveWindow window(cl, scene, display, std::move(assets));
    if (!display.open(scene.settings.frameWidth, scene.settings.frameHeight)) return EXIT_WINDOW_FAILED;
    int status = window.run();
    display.close();
    return status;
}

void LiveWindow::clicked(const SDL_MouseButtonEvent& event) {
    if (event.type == SDL_MOUSEBUTTONUP) return;
    printf("got mouse click from %d %d\n", event.x, event.y);
    fflush(stdout);
    // A doubled window shows every frame pixel as 2 x 2 window pixels: the
    // ray is the one of the frame pixel under the pointer.
    int x = event.x, y = event.y;
    if (display.doubleSized()) {
        x /= 2;
        y /= 2;
    }
    // The colour is not used: the point is the diagnostic output of the
    // objects the ray meets while dbg is on. The ray draws from the stream of
    // the pixel's first sample.
    SampleContext ctx(x, y, 0);
    if (frame && frame->camera()) frame->raytrace(frame->camera()->getScreenRay(x, y, 0), ctx);
    printf("raytracing completed!\n");
    fflush(stdout);
}

// Sends standard output to /dev/null while it lives, when asked to.
class QuietStdout {
  public:
    explicit QuietStdout(bool quiet) {
        if (!quiet) return;
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        if (saved < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) restore();
        if (null >= 0) close(null);
    }
    ~QuietStdout() { restore(); }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
    void restore() {
        if (saved < 0) return;
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        saved = -1;
    }

  private:
    int saved = -1;
};

}  // namespace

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
        case CommandLine::PRINT_SIZE:
        case CommandLine::PRINT_FILES:
        case CommandLine::JOIN:
            break;
    }
    if (cl.action == CommandLine::JOIN) return joinPartPictures(cl);
    Scene scene;
    // The window holds frames of at most 1024 x 1024 pixels, a file larger ones.
    const int frameLimit = cl.withoutWindow() ? MAX_FRAME_SIZE : VFB_MAX_SIZE;
    // A window that reads the scene again on every save keeps what the
    // files gave: a save that changes a colour does not read every mesh and
    // image again.
    std::shared_ptr<AssetCache> assets;
    if (cl.watch && !cl.withoutWindow()) assets = std::make_shared<AssetCache>();
    // What the scene prints while it is read (meshes loaded, trees built)
    // would be mixed into the answer of --print-size and --print-files.
    QuietStdout quiet(cl.action == CommandLine::PRINT_SIZE || cl.action == CommandLine::PRINT_FILES);
    bool loaded = loadScene(scene, cl.sceneFile.c_str(), cl.strict, frameLimit, assets.get());
    quiet.restore();
    if (!loaded) {
        printf("Scene parsing failed, bailing out!\n");
        return EXIT_SCENE_FAILED;
    }
    if (assets) {
        assets->keep(scene.assets);
        scene.assets.clear();
    }
    applyFrameSize(cl, scene);
    if (cl.action == CommandLine::PRINT_SIZE) return printFrameSize(scene);
    if (cl.action == CommandLine::PRINT_FILES) return printSceneFiles(scene);
    if (!cl.outputFile.empty()) return renderToFile(cl, scene);
    return renderInWindow(cl, scene, std::move(assets));
}
