// The frame renderer: the preview pass, the 64 x 64 buckets with adaptive
// anti-aliasing, depth of field and stereo, spread over worker threads.
#include "render/frame_renderer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "render/camera.h"
#include "render/traceable_scene.h"

namespace {

// Sub-pixel offsets of the anti-aliasing samples; entry 0 is the pixel's
// first sample, already in the framebuffer. Entry k is the pixel's sample k.
const double kernel[5][2] = {
    {0.0, 0.0}, {0.6, 0.0}, {0.0, 0.6}, {0.6, 0.6}, {0.3, 0.3},
};

inline bool isPreviewCorner(const Rect& region, int x, int y) {
    return (x - region.x) % PREVIEW_CELL == 0 && (y - region.y) % PREVIEW_CELL == 0;
}

// The first sample of pixel (x, y); the preview computes exactly this at
// its cell corners, so the final pass can take it over unchanged.
Color firstSample(const TraceableScene& frame, bool depthOfField, int x, int y, const std::atomic<bool>* abort) {
    SampleContext ctx(x, y, 0, abort);
    if (depthOfField) return frame.raytrace(frame.camera()->getDOFRay(x, y, ctx), ctx);  // one lens ray, no jitter
    return computeScreenColor(frame, x, y, ctx);
}

// Depth of field: the mean of `samples` jittered lens rays; sample i draws
// the x jitter, the y jitter, then the lens point, from its own stream.
Color depthOfFieldPixel(const TraceableScene& frame, int x, int y, const std::atomic<bool>* abort) {
    const Camera& cam = *frame.camera();
    int samples = cam.samples;
    if (samples <= 0) return Color(0, 0, 0);  // no lens sample: black
    Color sum(0, 0, 0);
    for (int i = 0; i < samples; i++) {
        SampleContext ctx(x, y, i, abort);
        if (ctx.aborted()) break;
        double jx = x + randomFloat(ctx.random);
        double jy = y + randomFloat(ctx.random);
        sum += frame.raytrace(cam.getDOFRay(jx, jy, ctx), ctx);
    }
    return sum / static_cast<float>(samples);
}

// The mean of the pixel's first sample and its four anti-aliasing samples.
Color smoothedPixel(const TraceableScene& frame, const Framebuffer& fb, int x, int y, const std::atomic<bool>* abort) {
    Color accum = fb.at(x, y);
    for (int k = 1; k < 5; k++) {
        SampleContext ctx(x, y, k, abort);
        accum += computeScreenColor(frame, x + kernel[k][0], y + kernel[k][1], ctx);
    }
    return accum / 5.0f;
}

long long pixelsOf(const Rect& r) { return static_cast<long long>(r.w) * r.h; }

// A listener that wants every piece is woken at most this often for them:
// each wake has it copy, convert and send pixels while the workers render,
// and a wake per piece of a quick frame costs the workers far more than
// the same pieces taken in a few batches. Slow pieces still wake it one by
// one; the end of a pass always wakes it.
const std::chrono::milliseconds PIECE_WAKE_INTERVAL(10);

// What each worker thread owns.
struct WorkerScratch {
    EdgeFlags flags;  // the edge flags of the bucket it renders
};

class FrameJob {
  public:
    FrameJob(TraceableScene& frame_, int frameWidth, int frameHeight, const Rect& region, Framebuffer& fb_,
             const FrameOptions& options, FrameListener& listener_)
        : frame(frame_), settings(frame_.settings()), whole(0, 0, frameWidth, frameHeight), target(region), fb(fb_),
          listener(listener_), threads(std::max(1, options.threads)), preview(options.preview) {}

    FrameResult run();

  private:
    using Work = std::function<void(int unit, WorkerScratch& scratch)>;
    using Done = std::function<bool(int unit)>;

    // Runs work(0 ... units - 1) on the worker threads, units taken in
    // order; calls done(unit) on this thread as units finish (false aborts)
    // and keeps the listener informed. False when the frame was aborted.
    bool runPhase(int units, const Work& work, const Done& done);
    bool askListener();
    // Workers look at this between pixels (and, through the sample context,
    // inside the long sample loops), so an abort ends the frame promptly.
    bool aborting() const { return abortRequested.load(std::memory_order_relaxed); }

    void previewBucket(const Rect& r);
    void renderBucket(const Rect& bucket, WorkerScratch& scratch);
    // The first sample of every pixel of `part`, a piece of `region`;
    // with skipCorners the preview samples already in place are kept.
    void firstSamples(const Rect& part, const Rect& region, bool skipCorners);
    void firstSamplesOfFour(int x, int y);
    void smooth(const Rect& part, const EdgeFlags& flags);

    TraceableScene& frame;
    const GlobalSettings& settings;
    const Rect whole;   // the frame
    const Rect target;  // the part of it to render
    Rect sampled;       // the pixels whose first samples the target needs
    Framebuffer& fb;
    FrameListener& listener;
    const Camera* cam = nullptr;  // the frame's, once prepared
    const int threads;
    const bool preview;
    bool depthOfField = false;
    bool antiAliasing = false;  // the smoothing pass runs (never with depth of field)
    bool previewTaken = false;  // the corner samples are already in fb
    std::atomic<bool> abortRequested{false};
    long long workDone = 0, workTotal = 1;  // pixels, for the listener
};

bool FrameJob::askListener() {
    // Nothing counts as done while the preview is taken.
    double done = workTotal > 0 ? static_cast<double>(workDone) / workTotal : 0.0;
    return listener.keepGoing(std::min(done, 1.0));
}

bool FrameJob::runPhase(int units, const Work& work, const Done& done) {
    if (units <= 0) return true;
    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<int> finished;
    int running = std::min(threads, units);
    const bool wakeEveryUnit = listener.wantsEveryPiece();
    // When the listener was last woken for finished units (under the mutex).
    auto lastWake = std::chrono::steady_clock::now() - PIECE_WAKE_INTERVAL;

    auto worker = [&]() {
        WorkerScratch scratch;
        for (;;) {
            if (abortRequested.load(std::memory_order_relaxed)) break;
            int unit = next.fetch_add(1);
            if (unit >= units) break;
            work(unit, scratch);
            std::lock_guard<std::mutex> lock(mutex);
            finished.push_back(unit);
            if (wakeEveryUnit) {
                const auto now = std::chrono::steady_clock::now();
                if (now - lastWake >= PIECE_WAKE_INTERVAL) {
                    lastWake = now;
                    wake.notify_one();
                }
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        running--;
        wake.notify_one();
    };
    std::vector<std::thread> pool;
    for (int i = std::min(threads, units); i > 0; i--) pool.emplace_back(worker);

    bool ok = true;
    std::vector<int> batch;
    for (;;) {
        bool allDone;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_for(lock, std::chrono::milliseconds(100),
                          [&] { return (wakeEveryUnit && !finished.empty()) || running == 0; });
            batch.swap(finished);
            // Workers report a unit before they count themselves out, so
            // with none running every unit is in the batch.
            allDone = running == 0;
        }
        for (int unit : batch) {
            if (ok && !done(unit)) ok = false;
        }
        batch.clear();
        if (ok && !askListener()) ok = false;
        if (!ok) abortRequested = true;
        if (allDone) break;
    }
    for (std::thread& t : pool) t.join();
    return ok;
}

void FrameJob::previewBucket(const Rect& r) {
    for (int dy = 0; dy < r.h; dy += PREVIEW_CELL)
        for (int dx = 0; dx < r.w; dx += PREVIEW_CELL) {
            if (aborting()) return;
            fb.at(r.x + dx, r.y + dy) = firstSample(frame, depthOfField, r.x + dx, r.y + dy, &abortRequested);
        }
}

void FrameJob::firstSamples(const Rect& part, const Rect& region, bool skipCorners) {
    // Without depth of field or stereo, four pixels of a row at a time: their
    // rays start at the camera, where one search serves the four.
    const bool inFours = !depthOfField && !(cam->stereoSeparation > 0);
    for (int y = part.y; y < part.y + part.h; y++) {
        // Preview corners lie PREVIEW_CELL apart: a run of four holds at most
        // one, and a run holding one is taken pixel by pixel.
        for (int x = part.x; x < part.x + part.w;) {
            if (inFours && x + 4 <= part.x + part.w &&
                !(skipCorners && (isPreviewCorner(region, x, y) || isPreviewCorner(region, x + 1, y) ||
                                  isPreviewCorner(region, x + 2, y) || isPreviewCorner(region, x + 3, y)))) {
                if (aborting()) return;
                firstSamplesOfFour(x, y);
                x += 4;
                continue;
            }
            if (!(skipCorners && isPreviewCorner(region, x, y))) {
                if (aborting()) return;
                fb.at(x, y) = depthOfField ? depthOfFieldPixel(frame, x, y, &abortRequested)
                                           : firstSample(frame, false, x, y, &abortRequested);
            }
            x++;
        }
    }
}

void FrameJob::firstSamplesOfFour(int x, int y) {
    // firstSample for pixels x to x + 3, each with its own context.
    SampleContext c0(x, y, 0, &abortRequested), c1(x + 1, y, 0, &abortRequested), c2(x + 2, y, 0, &abortRequested),
        c3(x + 3, y, 0, &abortRequested);
    SampleContext* const contexts[4] = {&c0, &c1, &c2, &c3};
    Ray rays[4];
    cam->getScreenRays(x, y, rays);
    Color colors[4];
    frame.raytraceFromCamera(rays, contexts, colors);
    for (int k = 0; k < 4; k++) fb.at(x + k, y) = colors[k];
}

void FrameJob::smooth(const Rect& part, const EdgeFlags& flags) {
    for (int y = part.y; y < part.y + part.h; y++)
        for (int x = part.x; x < part.x + part.w; x++) {
            if (!flags.get(x, y)) continue;
            if (aborting()) return;
            fb.at(x, y) = smoothedPixel(frame, fb, x, y, &abortRequested);
        }
}

// A bucket that is its own region: first samples, then every edge flag of
// the bucket's part of the target, then the smoothing. The edge test stays
// inside the bucket, so it reads first samples of the bucket only.
void FrameJob::renderBucket(const Rect& bucket, WorkerScratch& scratch) {
    // With depth of field every pixel is recomputed, preview corners too.
    firstSamples(intersection(bucket, sampled), bucket, previewTaken && !depthOfField);
    if (!antiAliasing) return;
    const Rect part = intersection(bucket, target);
    scratch.flags.cover(part);
    markEdges(fb, bucket, part, settings.aaThresh, scratch.flags);
    smooth(part, scratch.flags);
}

FrameResult FrameJob::run() {
    // The preparation counts as render time; the listener is asked between
    // its steps, so that a window answers its keys while a large scene is
    // prepared.
    const auto prepareStart = std::chrono::steady_clock::now();
    const bool prepared = frame.prepare(whole.w, whole.h, [this]() { return askListener(); });
    const auto prepareTime = std::chrono::steady_clock::now() - prepareStart;
    if (!prepared || !askListener()) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(prepareTime);
        return FrameResult{false, static_cast<int>(ms.count())};
    }
    cam = frame.camera();
    depthOfField = cam->fNumber < 1e99;
    antiAliasing = !depthOfField && settings.wantAA;
    // The edge test of a pixel reads the first samples of its neighbours,
    // one of which may lie just outside the target.
    sampled = antiAliasing ? sampledArea(target, whole.w, whole.h) : target;
    if (!fb.area().contains(sampled)) return FrameResult{false, 0};

    // The buckets are those of the whole frame, whatever part is rendered:
    // with the preview each is a region of its own for the edge test.
    RegionsList buckets;
    splitIntoBuckets(whole.w, whole.h, buckets);
    const std::vector<Rect>& b = buckets.rects;
    // The buckets that hold pixels of the target, and those that hold first
    // samples it needs (the same without anti-aliasing).
    std::vector<int> targetBuckets, sampledBuckets;
    for (int i = 0; i < buckets.numRects; i++) {
        if (!intersection(b[i], target).empty()) targetBuckets.push_back(i);
        if (!intersection(b[i], sampled).empty()) sampledBuckets.push_back(i);
    }
    const int targetUnits = static_cast<int>(targetBuckets.size());
    const int sampledUnits = static_cast<int>(sampledBuckets.size());
    auto targetPart = [&](int unit) { return intersection(b[targetBuckets[unit]], target); };
    bool ok = true;

    // A part of the frame takes no preview: nothing shows it.
    const bool wholeFrame = whole.contains(target) && target.contains(whole);
    if (settings.wantPrepass && preview && wholeFrame) {
        workTotal = 0;
        ok = runPhase(buckets.numRects, [&](int i, WorkerScratch&) { previewBucket(b[i]); },
                      [&](int i) {
                          listener.previewDone(b[i], fb);
                          return true;
                      });
        previewTaken = true;
    }

    auto start = std::chrono::steady_clock::now();
    if (ok && settings.wantPrepass) {
        // Every bucket is a region of its own.
        workDone = 0;
        workTotal = pixelsOf(target);
        ok = runPhase(targetUnits, [&](int i, WorkerScratch& s) { renderBucket(b[targetBuckets[i]], s); },
                      [&](int i) {
                          const Rect part = targetPart(i);
                          workDone += pixelsOf(part);
                          return listener.regionDone(part, fb);
                      });
    } else if (ok) {
        // One region, the whole frame, shared out in buckets: all first
        // samples, then all edge flags, then the smoothing, so that no edge
        // test sees a smoothed pixel.
        workDone = 0;
        workTotal = pixelsOf(sampled) + (antiAliasing ? pixelsOf(target) : 0);
        // A bucket is final after its first samples without anti-aliasing,
        // after its smoothing with it: the smoothing of a bucket writes only
        // that bucket, and every edge flag is set before any smoothing.
        ok = runPhase(sampledUnits,
                      [&](int i, WorkerScratch&) {
                          firstSamples(intersection(b[sampledBuckets[i]], sampled), whole, false);
                      },
                      [&](int i) {
                          const Rect part = intersection(b[sampledBuckets[i]], sampled);
                          workDone += pixelsOf(part);
                          // Without anti-aliasing the sampled area is the target.
                          if (!antiAliasing) listener.pieceFinished(part, fb);
                          return true;
                      });
        if (ok && antiAliasing) {
            EdgeFlags flags;
            flags.cover(target);
            ok = runPhase(targetUnits,
                          [&](int i, WorkerScratch&) { markEdges(fb, whole, targetPart(i), settings.aaThresh, flags); },
                          [](int) { return true; });
            if (ok)
                ok = runPhase(targetUnits, [&](int i, WorkerScratch&) { smooth(targetPart(i), flags); },
                              [&](int i) {
                                  const Rect part = targetPart(i);
                                  workDone += pixelsOf(part);
                                  listener.pieceFinished(part, fb);
                                  return true;
                              });
        }
        if (ok) ok = listener.regionDone(target, fb);
    }
    frame.reportLimits();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start +
                                                                    prepareTime);
    return FrameResult{ok, static_cast<int>(ms.count())};
}

}  // namespace

Color computeScreenColor(const TraceableScene& frame, double x, double y, SampleContext& ctx) {
    const Camera& cam = *frame.camera();
    if (cam.stereoSeparation > 0) {
        Color left = frame.raytrace(cam.getScreenRay(x, y, -1), ctx);
        Color right = frame.raytrace(cam.getScreenRay(x, y, +1), ctx);
        left = left.saturate(0.3f);
        right = right.saturate(0.3f);
        return left * cam.leftEyeMask + right * cam.rightEyeMask;
    }
    return frame.raytrace(cam.getScreenRay(x, y, 0), ctx);
}

float maxDifference(const Color& c1, const Color& c2, const Color& c3, const Color& c4) {
    const Color* c[4] = {&c1, &c2, &c3, &c4};
    float maxDiff = 0;
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++) {
            float d = colorDifference(*c[i], *c[j]);
            if (d > maxDiff) maxDiff = d;
        }
    return maxDiff;
}

void EdgeFlags::cover(const Rect& r) {
    area = r;
    size_t needed = static_cast<size_t>(std::max(r.w, 0)) * std::max(r.h, 0);
    if (flags.size() < needed) flags.resize(needed);
}

void markEdges(const Framebuffer& fb, const Rect& r, const Rect& part, double threshold, EdgeFlags& flags) {
    for (int y = part.y; y < part.y + part.h; y++) {
        for (int x = part.x; x < part.x + part.w; x++) {
            // Right neighbour, or the left one in the last column; below, or
            // above in the last row. A region one pixel wide or high uses the
            // pixel itself, so the test never leaves the region.
            int nx = x + 1 < r.x + r.w ? x + 1 : (x > r.x ? x - 1 : x);
            int ny = y + 1 < r.y + r.h ? y + 1 : (y > r.y ? y - 1 : y);
            flags.set(x, y, maxDifference(fb.at(x, y), fb.at(nx, y), fb.at(x, ny), fb.at(nx, ny)) > threshold);
        }
    }
}

Rect sampledArea(const Rect& region, int frameWidth, int frameHeight) {
    return intersection(Rect(region.x - 1, region.y - 1, region.w + 2, region.h + 2),
                        Rect(0, 0, frameWidth, frameHeight));
}

FrameResult renderRegion(TraceableScene& frame, int frameWidth, int frameHeight, const Rect& region,
                         Framebuffer& fb, const FrameOptions& options, FrameListener& listener) {
    const Rect whole(0, 0, frameWidth, frameHeight);
    if (region.empty() || !whole.contains(region)) return FrameResult{false, 0};
    FrameJob job(frame, frameWidth, frameHeight, region, fb, options, listener);
    return job.run();
}

FrameResult renderFrame(TraceableScene& frame, Framebuffer& fb, const FrameOptions& options,
                        FrameListener& listener) {
    return renderRegion(frame, fb.width(), fb.height(), fb.area(), fb, options, listener);
}
