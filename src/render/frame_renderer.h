// The frame renderer: the preview pass, the buckets with adaptive
// anti-aliasing, depth of field and stereo, on any number of threads.
//
// A frame is rendered from the traceable scene it is handed (prepared for
// the frame, then only read) into a framebuffer the caller owns. The regions of the anti-aliasing edge
// test are the 64 x 64 buckets when the scene wants the preview, and the
// whole frame otherwise, whatever the number of threads; every sample draws
// from its own random stream (math/random.h), so the picture is the same
// for any thread count and on every run. A part of the frame can be
// rendered alone: it keeps the bucket layout of the whole frame and takes
// the first samples of the pixels around it that its edge test reads, so
// its pixels are those of the same part of the whole frame.
//
// Threads: the caller's thread starts the workers and then only waits for
// them and talks to the FrameListener; the workers take buckets in list
// order from a shared counter and touch nothing but the framebuffer cells
// of their own bucket and their own scratch.
#pragma once

#include <vector>

#include "math/color.h"
#include "math/random.h"
#include "render/framebuffer.h"

class TraceableScene;

// The preview takes one sample per cell of 16 x 16 pixels.
const int PREVIEW_CELL = 16;

// One sample at frame position (x, y) without depth of field; with
// stereoSeparation > 0 the two eyes (left first) mixed into an anaglyph.
Color computeScreenColor(const TraceableScene& frame, double x, double y, SampleContext& ctx);
float maxDifference(const Color& c1, const Color& c2, const Color& c3, const Color& c4);

// The anti-aliasing edge flags of a rectangle of the frame.
class EdgeFlags {
  public:
    // Makes the flags cover `area` (storage only ever grows).
    void cover(const Rect& area);
    bool get(int x, int y) const { return flags[index(x, y)] != 0; }
    void set(int x, int y, bool value) { flags[index(x, y)] = value ? 1 : 0; }

  private:
    size_t index(int x, int y) const { return static_cast<size_t>(y - area.y) * area.w + (x - area.x); }
    Rect area = Rect(0, 0, 0, 0);
    std::vector<unsigned char> flags;
};

// Flags the pixels of `part` (a piece of `region`) whose neighbourhood
// differs by more than `threshold`. The neighbours are the pixel to the
// right (to the left in the region's last column), below (above in its last
// row) and diagonal; the test never looks outside the region.
void markEdges(const Framebuffer& fb, const Rect& region, const Rect& part, double threshold, EdgeFlags& flags);

// What the caller of renderFrame hears, always on its own thread.
class FrameListener {
  public:
    virtual ~FrameListener() = default;
    // The preview samples of `bucket` are in the framebuffer: one per 16 x 16
    // cell, at the cell's top-left pixel.
    virtual void previewDone(const Rect& bucket, const Framebuffer& fb) {
        (void)bucket;
        (void)fb;
    }
    // `region` is finished. Returning false aborts the frame.
    virtual bool regionDone(const Rect& region, const Framebuffer& fb) {
        (void)region;
        (void)fb;
        return true;
    }
    // Frames that are one region (the scene does not want the preview) only:
    // the pixels of `piece`, one of the frame's 64 x 64 buckets, are final
    // and will not change before regionDone of the whole frame. Comes once
    // for every bucket, in the order they finish, after the bucket's first
    // samples without anti-aliasing (depth of field has none) and after its
    // smoothing with it; never after the frame was aborted. A window shows
    // the frame piece by piece with it instead of all at once at the end.
    // Frames whose buckets are regions of their own report them through
    // regionDone and never call this.
    virtual void pieceFinished(const Rect& piece, const Framebuffer& fb) {
        (void)piece;
        (void)fb;
    }
    // Whether regionDone, previewDone and pieceFinished must come soon after
    // each piece is finished (a window shows them): the caller's thread is
    // woken for them at most every 10 ms, so quick pieces come in small
    // batches, each followed by keepGoing. When false, the caller's
    // thread is woken only every 100 ms and at the end of each pass, so that
    // it does not take processor time from the workers; the calls still
    // come, in batches.
    virtual bool wantsEveryPiece() const { return true; }
    // Asked after every finished piece of work and at least every 100 ms,
    // with the share of the frame's pixels done (0 ... 1); also between the
    // steps of the frame's preparation (after each element's), with 0.
    // Returning false aborts the frame.
    virtual bool keepGoing(double done) {
        (void)done;
        return true;
    }
};

struct FrameOptions {
    int threads = 1;
    // Computes the preview samples first and hands them to the listener (the
    // window shows them). The picture is the same without: those samples are
    // the first samples of their pixels.
    bool preview = true;
};

struct FrameResult {
    bool finished;   // false when the listener aborted the frame
    // The frame's preparation and the time from the end of the preview to
    // the end of the frame.
    int renderMs;
};

// Prepares `frame` for the size of `fb`, a whole frame (frame.prepare,
// asking the listener's keepGoing between its steps and once after it), and
// renders it into `fb`; at the end (also of an aborted frame) the crossing
// lists cut off at the limit are counted on standard error
// (frame.reportLimits). The scene the frame was made from must have a camera.
FrameResult renderFrame(TraceableScene& frame, Framebuffer& fb, const FrameOptions& options,
                        FrameListener& listener);

// The pixels whose first samples the anti-aliasing of `region` may read: the
// region with a border of one pixel, within the frame.
Rect sampledArea(const Rect& region, int frameWidth, int frameHeight);

// Prepares `frame` for a frameWidth x frameHeight frame and renders its part
// `region` into `fb`, whose area must hold sampledArea(region, ...). The
// region's pixels come out exactly as in the whole frame; the border around
// it holds first samples only (or nothing). A region that is not the whole
// frame takes no preview. The listener hears of it in parts: with the preview setting,
// each bucket's part of the region through regionDone; without it, each
// bucket's part through pieceFinished and the region through regionDone.
// Not finished, and nothing rendered, when the region is empty or leaves the
// frame or `fb` does not hold what it needs.
FrameResult renderRegion(TraceableScene& frame, int frameWidth, int frameHeight, const Rect& region,
                         Framebuffer& fb, const FrameOptions& options, FrameListener& listener);
