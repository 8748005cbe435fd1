// The ray tracing core and the frame renderer: nearest-hit selection, depth
// limits, the environment fallback, the anti-aliasing edge test, and whole
// frames: buckets, preview, depth of field, stereo and threads. None of it
// needs SDL or a display.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalog/element_classes.h"
#include "geometry/csg.h"
#include "geometry/geometry.h"
#include "geometry/node.h"
#include "geometry/primitives.h"
#include "lights/lights.h"
#include "render/camera.h"
#include "render/frame_renderer.h"
#include "render/traceable_scene.h"
#include "scene/scene.h"
#include "shading/environments.h"
#include "shading/shaders.h"
#include "support/random_scene.h"
#include "support/temp_dir.h"

namespace {

// Returns its own colour, so a test can tell which node was shaded.
class ConstantShader : public Shader {
  public:
    explicit ConstantShader(Color c) { color = c; }
    Color computeColor(Ray, IntersectionInfo&, SampleContext&) override { return color; }
};

// White for directions left of a vertical line on the screen (x / z below
// `left`) and above a horizontal one (y / z above `above`), black elsewhere:
// with one of the lines out of sight, a vertical or a horizontal stripe.
class QuadrantEnvironment : public Environment {
  public:
    QuadrantEnvironment(double left, double above) : left_(left), above_(above) {}
    Color getEnvironment(const Vector& dir) override {
        return dir.x / dir.z < left_ && dir.y / dir.z > above_ ? Color(1, 1, 1) : Color(0, 0, 0);
    }

  private:
    double left_, above_;
};

class ConstantEnvironment : public Environment {
  public:
    explicit ConstantEnvironment(Color c) : c_(c) {}
    Color getEnvironment(const Vector&) override { return c_; }

  private:
    Color c_;
};

// Rings and spokes on the screen plane z = 1: edges everywhere, at angles
// and spacings unrelated to the pixel grid and the buckets.
class BusyEnvironment : public Environment {
  public:
    Color getEnvironment(const Vector& dir) override {
        double u = dir.x / dir.z, v = dir.y / dir.z;
        int ring = static_cast<int>(std::floor(std::sqrt(u * u + v * v) * 37.3));
        int spoke = static_cast<int>(std::floor((std::atan2(v, u) + PI) * 7.1));
        return (ring + spoke) % 2 ? Color(0.9f, 0.8f, 0.1f) : Color(0.1f, 0.2f, 0.7f);
    }
};

// A geometry that counts how often it is asked; it never hits.
class CountingGeometry : public Geometry {
  public:
    int calls = 0;
    double intersect(Ray, IntersectionInfo*) override {
        calls++;
        return MISS_DIST;
    }
    std::string getName() const override { return "counting"; }
};

// Records every ray it is asked about (one thread only); never hits.
class RecordingGeometry : public Geometry {
  public:
    std::vector<Ray> rays;
    double intersect(Ray ray, IntersectionInfo*) override {
        rays.push_back(ray);
        return MISS_DIST;
    }
    std::string getName() const override { return "recording"; }
};

// Hit right where every ray starts; the hit point is the ray's start.
class StartGeometry : public Geometry {
  public:
    double intersect(Ray ray, IntersectionInfo* info) override {
        if (info) {
            info->p = ray.start;
            info->norm = Vector(0, 0, -1);
            info->dist = 1e-3;
            info->geometry = this;
            info->u = info->v = 0;
        }
        return 1e-3;
    }
    std::string getName() const override { return "start"; }
};

// Tells the eyes apart: one colour for rays that start left of x = 0,
// another for rays that start right of it.
class EyeShader : public Shader {
  public:
    Color left = Color(0.9f, 0.1f, 0.3f), right = Color(0.2f, 0.8f, 0.5f);
    Color computeColor(Ray, IntersectionInfo& info, SampleContext&) override {
        return info.p.x < 0 ? left : right;
    }
};

// Records what the renderer reports, and can abort after a number of regions.
class RecordingListener : public FrameListener {
  public:
    std::vector<Rect> previews, regions;
    std::vector<Color> previewCorner;  // the colour at each preview bucket's corner when it was reported
    int abortAfter = -1;
    void previewDone(const Rect& r, const Framebuffer& fb) override {
        previews.push_back(r);
        previewCorner.push_back(fb.at(r.x, r.y));
    }
    bool regionDone(const Rect& r, const Framebuffer&) override {
        regions.push_back(r);
        return abortAfter < 0 || static_cast<int>(regions.size()) < abortAfter;
    }
};

bool sameColor(const Color& a, const Color& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Index of the first pixel where two frames differ, -1 when they are equal.
long firstDifference(const Framebuffer& a, const Framebuffer& b) {
    if (a.width() != b.width() || a.height() != b.height()) return 0;
    for (int y = 0; y < a.height(); y++)
        for (int x = 0; x < a.width(); x++)
            if (!sameColor(a.at(x, y), b.at(x, y))) return static_cast<long>(y) * a.width() + x;
    return -1;
}

// A scene of the test's own and the frame traced from it; the scene owns
// every element the test adds.
class RayTraceTest : public ::testing::Test {
  protected:
    Node* addNode(Geometry* g, Shader* s) {
        Node* n = scene.add(new Node);
        n->geometry = scene.add(g);
        n->shader = scene.add(s);
        return n;
    }
    Sphere* sphereAt(double z, double r) {
        Sphere* s = new Sphere;
        s->pos = Vector(0, 0, z);
        s->R = r;
        return s;
    }
    Camera* addCamera() {
        Camera* camera = scene.add(new Camera);
        camera->fov = 90;
        camera->aspectRatio = 1;
        return camera;
    }
    Scene scene;
    TraceableScene frame{scene};
    SampleContext ctx = SampleContext(0, 0, 0);
};

TEST_F(RayTraceTest, EmptySceneIsBlackOrTheEnvironment) {
    Ray ray(Vector(0, 0, 0), Vector(0, 0, 1));
    Color c = frame.raytrace(ray, ctx);
    EXPECT_EQ(c.r, 0);
    EXPECT_EQ(c.g, 0);
    EXPECT_EQ(c.b, 0);

    scene.add(new ConstantEnvironment(Color(0.2f, 0.4f, 0.6f)));
    c = frame.raytrace(ray, ctx);
    EXPECT_FLOAT_EQ(c.r, 0.2f);
    EXPECT_FLOAT_EQ(c.g, 0.4f);
    EXPECT_FLOAT_EQ(c.b, 0.6f);
}

TEST_F(RayTraceTest, NearestNodeWinsAndEarlierNodeWinsTies) {
    addNode(sphereAt(10, 1), new ConstantShader(Color(1, 0, 0)));
    addNode(sphereAt(5, 1), new ConstantShader(Color(0, 1, 0)));
    Color c = frame.raytrace(Ray(Vector(0, 0, 0), Vector(0, 0, 1)), ctx);
    EXPECT_EQ(c.g, 1);
    EXPECT_EQ(c.r, 0);

    // A coincident copy of the near sphere defined later never wins.
    addNode(sphereAt(5, 1), new ConstantShader(Color(0, 0, 1)));
    c = frame.raytrace(Ray(Vector(0, 0, 0), Vector(0, 0, 1)), ctx);
    EXPECT_EQ(c.g, 1);
    EXPECT_EQ(c.b, 0);
}

TEST_F(RayTraceTest, DepthLimitsReturnBlackWithoutTestingNodes) {
    CountingGeometry* counter = new CountingGeometry;
    addNode(counter, new ConstantShader(Color(1, 1, 1)));
    scene.add(new ConstantEnvironment(Color(1, 1, 1)));
    scene.settings.maxReflectionLevel = 3;
    scene.settings.maxRefractionLevel = 3;
    frame.prepare(640, 480);

    struct Case {
        int reflection, refraction;
        bool black;
    } cases[] = {{3, 0, false}, {0, 3, false}, {4, 0, true}, {0, 4, true}, {4, 4, true}};
    for (const Case& k : cases) {
        Ray ray(Vector(0, 0, 0), Vector(0, 0, 1));
        ray.reflectionLevel = k.reflection;
        ray.refractionLevel = k.refraction;
        int before = counter->calls;
        Color c = frame.raytrace(ray, ctx);
        EXPECT_EQ(c.r == 0, k.black) << k.reflection << "/" << k.refraction;
        EXPECT_EQ(counter->calls == before, k.black) << "nodes are tested only within the limits";
    }
}

TEST_F(RayTraceTest, ClosestIntersectionDistances) {
    Ray ray(Vector(0, 0, 0), Vector(0, 0, 1));
    EXPECT_EQ(frame.closestIntersection(ray), 1e99);
    addNode(sphereAt(10, 1), new ConstantShader(Color(1, 0, 0)));
    addNode(sphereAt(5, 2), new ConstantShader(Color(1, 0, 0)));
    frame.prepare(640, 480);
    EXPECT_DOUBLE_EQ(frame.closestIntersection(ray), 3.0);
    EXPECT_EQ(frame.closestIntersection(Ray(Vector(0, 0, 0), Vector(0, 0, -1))), 1e99);
}

TEST(MaxDifferenceTest, TakesTheLargestPairDifference) {
    Color black(0, 0, 0), white(1, 1, 1), red(1, 0, 0), green(0, 1, 0);
    EXPECT_FLOAT_EQ(maxDifference(black, black, black, black), 0);
    EXPECT_FLOAT_EQ(maxDifference(black, black, black, white), 3);
    EXPECT_FLOAT_EQ(maxDifference(red, green, red, red), 2);
    EXPECT_FLOAT_EQ(maxDifference(red, red, red, Color(1, 0.5f, 0)), 0.5f);
}

class EdgeTest : public ::testing::Test {
  protected:
    void SetUp() override { fill(Rect(0, 0, 8, 8), Color(0.5f, 0.5f, 0.5f)); }
    void fill(const Rect& r, const Color& c) {
        for (int y = r.y; y < r.y + r.h; y++)
            for (int x = r.x; x < r.x + r.w; x++) fb.at(x, y) = c;
    }
    void mark(const Rect& region, double threshold) {
        flags.cover(region);
        markEdges(fb, region, region, threshold, flags);
    }
    Framebuffer fb = Framebuffer(VFB_MAX_SIZE, VFB_MAX_SIZE);
    EdgeFlags flags;
};

TEST_F(EdgeTest, UniformRegionSetsNoFlag) {
    mark(Rect(0, 0, 8, 8), 0.22);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) EXPECT_FALSE(flags.get(x, y)) << x << "," << y;
}

TEST_F(EdgeTest, FlagsPixelsWhoseNeighbourhoodDiffers) {
    fb.at(5, 3) = Color(1, 1, 1);  // differs by 1.5 from the grey around it
    mark(Rect(0, 0, 8, 8), 0.22);
    // The 2 x 2 windows that contain (5, 3) start at (4..5, 2..3).
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            bool expected = (x == 4 || x == 5) && (y == 2 || y == 3);
            EXPECT_EQ(flags.get(x, y), expected) << x << "," << y;
        }
}

TEST_F(EdgeTest, ThresholdIsStrict) {
    fb.at(1, 0) = Color(0.625f, 0.625f, 0.625f);  // difference exactly 0.375 in sum
    mark(Rect(0, 0, 8, 8), 0.375);
    EXPECT_FALSE(flags.get(0, 0));
    mark(Rect(0, 0, 8, 8), 0.37);
    EXPECT_TRUE(flags.get(0, 0));
}

TEST_F(EdgeTest, LastColumnAndRowLookBackInsideTheRegion) {
    // Something just outside the region must not influence it.
    fb.at(8, 0) = Color(1, 1, 1);
    fb.at(0, 8) = Color(1, 1, 1);
    mark(Rect(0, 0, 8, 8), 0.22);
    EXPECT_FALSE(flags.get(7, 0));
    EXPECT_FALSE(flags.get(0, 7));
    // The last column compares with its left neighbour.
    fb.at(6, 4) = Color(1, 1, 1);
    mark(Rect(0, 0, 8, 8), 0.22);
    EXPECT_TRUE(flags.get(7, 4));
}

TEST_F(EdgeTest, APartOfARegionUsesTheRegionsNeighbours) {
    // Flags of the right half of an 8-wide region: column 3 of the left half
    // is outside the part but inside the region, so the part's column 4 still
    // has no neighbour problem, and its last column looks back to column 6.
    fb.at(7, 2) = Color(1, 1, 1);
    flags.cover(Rect(0, 0, 8, 8));
    markEdges(fb, Rect(0, 0, 8, 8), Rect(4, 0, 4, 8), 0.22, flags);
    EXPECT_TRUE(flags.get(6, 2));
    EXPECT_TRUE(flags.get(7, 2));
    EXPECT_TRUE(flags.get(7, 1));
    EXPECT_FALSE(flags.get(5, 2));
}

TEST_F(EdgeTest, OnePixelWideOrHighRegionsStayInside) {
    // A one-pixel-wide region at the framebuffer's right edge: the test must
    // not read column 1024 (or wrap to another row).
    fill(Rect(1023, 0, 1, 4), Color(0.5f, 0.5f, 0.5f));
    fb.at(1022, 1) = Color(1, 1, 1);
    mark(Rect(1023, 0, 1, 4), 0.22);
    for (int y = 0; y < 4; y++) EXPECT_FALSE(flags.get(1023, y));
    fb.at(1023, 2) = Color(1, 1, 1);
    mark(Rect(1023, 0, 1, 4), 0.22);
    EXPECT_TRUE(flags.get(1023, 1));
    EXPECT_TRUE(flags.get(1023, 2));
    EXPECT_FALSE(flags.get(1023, 0));

    // One pixel high at the bottom row.
    fill(Rect(0, 1023, 4, 1), Color(0.5f, 0.5f, 0.5f));
    mark(Rect(0, 1023, 4, 1), 0.22);
    for (int x = 0; x < 4; x++) EXPECT_FALSE(flags.get(x, 1023));
    mark(Rect(5, 1023, 1, 1), 0.22);
    EXPECT_FALSE(flags.get(5, 1023));
}

TEST(BucketTest, FramesSplitIntoBucketsRowByRow) {
    RegionsList l;
    splitIntoBuckets(640, 480, l);
    ASSERT_EQ(l.numRects, 80);
    EXPECT_EQ(l.rects[9].x, 576);
    EXPECT_EQ(l.rects[10].y, 64);
    EXPECT_EQ(l.rects[79].h, 32);  // the last row is 32 high
    splitIntoBuckets(130, 65, l);
    ASSERT_EQ(l.numRects, 6);
    EXPECT_EQ(l.rects[2].w, 2);
    EXPECT_EQ(l.rects[5].h, 1);
    splitIntoBuckets(0, 10, l);
    EXPECT_EQ(l.numRects, 0);
    splitIntoBuckets(5000, 5000, l);  // beyond the window's 1024
    EXPECT_EQ(l.numRects, 79 * 79);
    EXPECT_EQ(l.rects[78].w, 5000 - 78 * 64);
    splitIntoBuckets(20000, 17000, l);  // limited to the largest frame
    EXPECT_EQ(l.numRects, 256 * 256);
}

// Whole frames, rendered into a framebuffer without any window.
class RenderTest : public RayTraceTest {
  protected:
    void SetUp() override { fflush(stdout); }

    FrameResult render(Framebuffer& fb, int threads = 1, bool preview = true) {
        FrameOptions options;
        options.threads = threads;
        options.preview = preview;
        return renderFrame(frame, fb, options, listener);
    }
    RecordingListener listener;
    static constexpr int kWidth = 40, kHeight = 24;
};

TEST_F(RenderTest, UniformFrameEqualsTheEnvironmentEverywhere) {
    addCamera();
    scene.add(new ConstantEnvironment(Color(0.25f, 0.5f, 0.75f)));
    Framebuffer fb(kWidth, kHeight);
    FrameResult result = render(fb);
    EXPECT_TRUE(result.finished);
    EXPECT_GE(result.renderMs, 0);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) ASSERT_FLOAT_EQ(fb.at(x, y).g, 0.5f) << x << "," << y;
    // 40 x 24 is a single bucket.
    ASSERT_EQ(listener.regions.size(), 1u);
    EXPECT_EQ(listener.regions[0].w, kWidth);
}

TEST_F(RenderTest, EdgePixelsBecomeTheMeanOfFiveSamples) {
    // fov 90 and aspect 1 put the screen corners at x = -k ... +k and
    // y = +k ... -k with k = 1 / sqrt(2), so frame column X looks along
    // x / z = -k + 2k X / 40 and frame row Y along y / z = k - 2k Y / 24.
    // The anti-aliasing samples of pixel (X, Y) lie at X + 0, 0.6, 0, 0.6,
    // 0.3 and Y + 0, 0, 0.6, 0.6, 0.3. A vertical edge at column 19.5 tells
    // the x offsets, a horizontal one at row 11.5 the y offsets, and their
    // corner the pairing of the two (each alone sees the same five offsets
    // whichever sample takes which).
    addCamera();
    const double k = 1.0 / std::sqrt(2.0);
    const double edgeColumn = -k + 2 * k * 19.5 / kWidth, edgeRow = k - 2 * k * 11.5 / kHeight;
    const double nowhere = 1e300;
    scene.settings.wantPrepass = false;

    // Pixel (x, y) of the frame is `r` in red; -1 for x or y: every column
    // or every row.
    struct Expected {
        int x, y;
        float r;
    };
    struct Case {
        const char* name;
        double left, above;
        std::vector<Expected> pixels;
    } cases[] = {
        // Column 19 sees black on its right: flagged, and its samples are
        // white, black, white, black, white. Its neighbours have uniform
        // windows and keep their one sample; column 18's window includes
        // column 19, white before smoothing.
        {"vertical edge", edgeColumn, -nowhere, {{19, -1, 0.6f}, {17, -1, 1.0f}, {18, -1, 1.0f}, {20, -1, 0.0f}}},
        // The same across rows: row 11's samples are white, white, black,
        // black, white.
        {"horizontal edge", nowhere, edgeRow, {{-1, 11, 0.6f}, {-1, 9, 1.0f}, {-1, 10, 1.0f}, {-1, 12, 0.0f}}},
        // White up and left of (19.5, 11.5): the corner pixel's samples are
        // white, black, black, black, white; along the edges away from the
        // corner, the stripes' means.
        {"corner",
         edgeColumn,
         edgeRow,
         {{19, 11, 0.4f}, {19, 4, 0.6f}, {6, 11, 0.6f}, {18, 10, 1.0f}, {20, 11, 0.0f}, {19, 12, 0.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene.add(new QuadrantEnvironment(c.left, c.above));
        listener.regions.clear();
        Framebuffer fb(kWidth, kHeight);
        render(fb);
        // Without the preview the whole frame is one region.
        ASSERT_EQ(listener.regions.size(), 1u);
        EXPECT_EQ(listener.regions[0].w, kWidth);
        EXPECT_EQ(listener.regions[0].h, kHeight);
        EXPECT_TRUE(listener.previews.empty());
        for (const Expected& e : c.pixels)
            for (int y = 0; y < kHeight; y++)
                for (int x = 0; x < kWidth; x++) {
                    if ((e.x >= 0 && x != e.x) || (e.y >= 0 && y != e.y)) continue;
                    EXPECT_FLOAT_EQ(fb.at(x, y).r, e.r) << x << "," << y;
                }
    }
}

// The colour of every sample drawn from the sample's own random stream:
// three numbers, red, green and blue.
class RandomShader : public Shader {
  public:
    Color computeColor(Ray, IntersectionInfo&, SampleContext& ctx) override { return draw(ctx.random); }
    static Color draw(RandomStream& random) {
        const float r = static_cast<float>(randomFloat(random));
        const float g = static_cast<float>(randomFloat(random));
        const float b = static_cast<float>(randomFloat(random));
        return Color(r, g, b);
    }
};

TEST_F(RenderTest, SmoothedPixelsDrawFromTheStreamsOfTheirSamples) {
    // Every ray hits where it starts and takes the colour its stream gives:
    // the first sample of pixel (x, y) draws from stream (x, y, 0), and a
    // flagged pixel becomes the mean of the colours of streams 0 to 4.
    addCamera();
    addNode(new StartGeometry, new RandomShader);
    // Neighbouring random colours differ by up to 3: a threshold this high
    // flags some pixels and leaves others.
    scene.settings.aaThresh = 1.5;
    const Rect whole(0, 0, kWidth, kHeight);
    for (bool prepass : {true, false}) {
        SCOPED_TRACE(prepass ? "buckets" : "one region");
        scene.settings.wantPrepass = prepass;
        scene.settings.wantAA = false;
        Framebuffer first(kWidth, kHeight);
        render(first);
        scene.settings.wantAA = true;
        Framebuffer fb(kWidth, kHeight);
        render(fb, 2);
        // 40 x 24 is one bucket: bucket and frame are the same region.
        EdgeFlags flags;
        flags.cover(whole);
        markEdges(first, whole, whole, scene.settings.aaThresh, flags);

        int smoothed = 0;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                RandomStream stream0(RENDER_SEED, x, y, 0);
                Color expected = RandomShader::draw(stream0);
                ASSERT_TRUE(sameColor(first.at(x, y), expected)) << x << "," << y << ": first sample";
                if (flags.get(x, y)) {
                    smoothed++;
                    for (int k = 1; k < 5; k++) {
                        RandomStream stream(RENDER_SEED, x, y, k);
                        expected += RandomShader::draw(stream);
                    }
                    expected = expected / 5.0f;
                }
                const Color& got = fb.at(x, y);
                EXPECT_NEAR(got.r, expected.r, 1e-6) << x << "," << y << (flags.get(x, y) ? " (smoothed)" : "");
                EXPECT_NEAR(got.g, expected.g, 1e-6) << x << "," << y;
                EXPECT_NEAR(got.b, expected.b, 1e-6) << x << "," << y;
            }
        // The fixture must smooth pixels and keep others.
        EXPECT_GT(smoothed, 0);
        EXPECT_LT(smoothed, kWidth * kHeight);
    }
}

TEST_F(RenderTest, PreviewReportsCellCornersBucketByBucket) {
    addCamera();
    scene.add(new ConstantEnvironment(Color(1, 0, 0)));
    scene.settings.wantAA = false;
    Framebuffer fb(150, 70);  // 3 x 2 buckets
    render(fb);
    ASSERT_EQ(listener.previews.size(), 6u);
    for (size_t i = 0; i < listener.previews.size(); i++) {
        EXPECT_EQ(listener.previewCorner[i].r, 1) << "preview sample of bucket " << i << " not in place";
    }
    EXPECT_EQ(listener.regions.size(), 6u);

    // Without the preview nothing is reported but the regions, and the
    // picture is the same.
    Framebuffer without(150, 70);
    RecordingListener quiet;
    FrameOptions options;
    options.preview = false;
    renderFrame(frame, without, options, quiet);
    EXPECT_TRUE(quiet.previews.empty());
    EXPECT_EQ(firstDifference(fb, without), -1);
}

TEST_F(RenderTest, FramesLargerThanOneBucketAreRenderedBucketByBucket) {
    addCamera();
    scene.add(new BusyEnvironment);
    Framebuffer fb(150, 70);
    render(fb);
    // Reported in the order of the list with one thread: row by row.
    const Rect expected[] = {Rect(0, 0, 64, 64),   Rect(64, 0, 64, 64),  Rect(128, 0, 22, 64),
                             Rect(0, 64, 64, 6),   Rect(64, 64, 64, 6),  Rect(128, 64, 22, 6)};
    ASSERT_EQ(listener.regions.size(), 6u);
    for (int i = 0; i < 6; i++) {
        const Rect& r = listener.regions[i];
        EXPECT_TRUE(r.x == expected[i].x && r.y == expected[i].y && r.w == expected[i].w && r.h == expected[i].h)
            << "bucket " << i << ": " << r.x << "," << r.y << " " << r.w << "x" << r.h;
    }
    // Every pixel, the last row and column included, was rendered: the
    // environment never gives black.
    for (int y = 0; y < fb.height(); y++)
        for (int x = 0; x < fb.width(); x++) ASSERT_GT(fb.at(x, y).b, 0) << x << "," << y;
}

TEST_F(RenderTest, TheBucketLayoutIsPartOfThePicture) {
    // The edge test of a bucket never looks into the next bucket: across a
    // bucket border the frame with the preview differs from the one-region
    // frame, and only near bucket borders.
    addCamera();
    scene.add(new BusyEnvironment);
    Framebuffer buckets(150, 70), whole(150, 70);
    render(buckets);
    scene.settings.wantPrepass = false;
    render(whole);
    bool differs = false;
    for (int y = 0; y < 70; y++)
        for (int x = 0; x < 150; x++) {
            if (sameColor(buckets.at(x, y), whole.at(x, y))) continue;
            differs = true;
            bool nearBorder = x % 64 == 63 || y % 64 == 63 || x % 64 == 0 || y % 64 == 0 || x == 149 || y == 69;
            EXPECT_TRUE(nearBorder) << "pixel " << x << "," << y << " is away from every bucket border";
        }
    EXPECT_TRUE(differs);
}

// The colour tells the hit record apart: the point, the normal, the distance
// and the surface coordinates all go into it.
class RecordShader : public Shader {
  public:
    Color computeColor(Ray, IntersectionInfo& info, SampleContext&) override {
        return Color(static_cast<float>(info.p.x + info.norm.x * 3 + info.u),
                     static_cast<float>(info.p.y + info.norm.y * 3 + info.v),
                     static_cast<float>(info.p.z + info.norm.z * 3 + info.dist));
    }
};

// The first samples are taken four pixels at a time, with one nearest-hit
// search for the four rays from the camera. Every pixel must still be the
// colour of its own ray: rows whose width is no multiple of four, preview
// corners taken over, one region or buckets, and nodes the four-ray search
// tests itself (spheres, planes) or one ray at a time (a cube).
TEST_F(RenderTest, PixelsTakenFourAtATimeAreTheirOwnRaysColours) {
    Camera* cam = addCamera();
    cam->pos = Vector(0.3, 1.1, -6);
    scene.add(new BusyEnvironment);
    scene.settings.wantAA = false;
    // The scene owns (and deletes) each geometry and shader once.
    auto add = [&](Geometry* g) { return addNode(g, new RecordShader); };
    add(sphereAt(0, 1));
    add(sphereAt(0, 1))->T.translate(Vector(1.2, 0.4, 0.5));  // overlaps the first
    Node* squashed = add(sphereAt(0, 1));
    squashed->T.scale(1.6, 0.5, 1);
    squashed->T.rotate(0.4, 0.2, 0);
    squashed->T.translate(Vector(-1.5, -0.6, 1));
    Plane* ground = new Plane;
    ground->y = -1;
    add(ground);
    Plane* tile = new Plane;
    tile->size = 0.7;
    add(tile)->T.translate(Vector(1, 1.5, 0));
    add(new Cube)->T.translate(Vector(2.2, -0.5, 2));

    struct Case {
        int width, height;
        bool prepass;
    } cases[] = {{23, 17, true}, {23, 17, false}, {70, 66, true}, {6, 3, false}, {3, 5, true}};
    for (const Case& c : cases) {
        scene.settings.wantPrepass = c.prepass;
        Framebuffer fb(c.width, c.height);
        ASSERT_TRUE(render(fb, 2).finished);
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++) {
                SampleContext single(x, y, 0);
                const Color expected = frame.raytrace(frame.camera()->getScreenRay(x, y, 0), single);
                ASSERT_TRUE(sameColor(fb.at(x, y), expected))
                    << c.width << " x " << c.height << (c.prepass ? " with" : " without") << " preview, pixel " << x
                    << "," << y;
            }
    }
}

// Never hit; takes about 8 ms per 64 x 64 bucket of primary rays, so that
// a frame of many buckets takes far longer than the renderer needs to hear
// of an abort.
class SlowGeometry : public Geometry {
  public:
    std::atomic<int> calls{0};
    double intersect(Ray, IntersectionInfo*) override {
        if (++calls % 512 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return MISS_DIST;
    }
    std::string getName() const override { return "slow"; }
};

TEST_F(RenderTest, AbortStopsTakingBuckets) {
    addCamera();
    scene.settings.wantAA = false;
    SlowGeometry* slow = new SlowGeometry;
    addNode(slow, new ConstantShader(Color(1, 1, 1)));
    Framebuffer fb(640, 128);  // 20 buckets, about 160 ms
    listener.abortAfter = 1;
    FrameResult result = render(fb, 1, false);
    EXPECT_FALSE(result.finished);
    EXPECT_EQ(listener.regions.size(), 1u) << "no region is reported after the abort";
    EXPECT_LT(slow->calls.load(), 640 * 128 / 2) << "most buckets were still rendered after the abort";
}

// A geometry whose preparation takes a while, and that counts its rays.
class SlowToPrepare : public Sphere {
  public:
    std::atomic<int> prepared{0}, rays{0};
    void beginFrame() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        prepared++;
    }
    double intersect(Ray ray, IntersectionInfo* info) override {
        rays++;
        return Sphere::intersect(ray, info);
    }
};

class CountingListener : public RecordingListener {
  public:
    int questions = 0, stopAt = -1;
    bool keepGoing(double) override { return ++questions != stopAt; }
};

// The frame's preparation counts as render time, and the listener is asked
// while it runs: a listener that says stop during the preparation (a window
// that saw Escape) ends the frame before any ray or preview.
TEST_F(RenderTest, PreparationIsRenderTimeAndAsksTheListener) {
    addCamera();
    SlowToPrepare* first = new SlowToPrepare;
    SlowToPrepare* second = new SlowToPrepare;
    addNode(first, new ConstantShader(Color(1, 1, 1)));
    addNode(second, new ConstantShader(Color(1, 1, 1)));
    Framebuffer fb(16, 16);
    FrameResult result = render(fb);
    EXPECT_TRUE(result.finished);
    EXPECT_GE(result.renderMs, 300);  // both preparations, slept through
    EXPECT_EQ(first->prepared.load(), 1);

    CountingListener stopping;
    stopping.stopAt = 1;  // the question after the first geometry
    first->rays = 0;
    FrameOptions options;
    result = renderFrame(frame, fb, options, stopping);
    EXPECT_FALSE(result.finished);
    EXPECT_GE(result.renderMs, 150);
    EXPECT_EQ(first->prepared.load(), 2);
    EXPECT_EQ(second->prepared.load(), 1) << "prepared after the stop";
    EXPECT_EQ(first->rays.load(), 0);
    EXPECT_TRUE(stopping.previews.empty());
    EXPECT_TRUE(stopping.regions.empty());
    EXPECT_EQ(frame.camera(), nullptr);
}

// A crossing list cut off at the limit is said once per geometry and frame,
// as it happens, and counted at the end of the frame, whatever the number
// of threads.
TEST_F(RenderTest, CrossingLimitIsSaidOncePerFrameAndCounted) {
    addCamera();
    scene.settings.wantAA = false;
    // Every ray meets the endless geometry again and again: each camera ray
    // cuts its list off once.
    StartGeometry* endless = scene.add(new StartGeometry);
    strcpy(endless->name, "endless");
    CsgInter* inter = new CsgInter;
    inter->left = endless;
    inter->right = scene.add(sphereAt(5, 1));
    addNode(inter, new ConstantShader(Color(1, 1, 1)));
    Framebuffer fb(16, 16);
    for (int threads : {1, 2, 2}) {
        SCOPED_TRACE(threads);
        testing::internal::CaptureStderr();
        FrameResult result = render(fb, threads, false);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(err,
                  "warn: MAX_INTERSECTIONS limit is reached, CSG results may be inaccurate\n"
                  "warn: MAX_INTERSECTIONS limit is reached, CSG results may be inaccurate (256 times in this frame, "
                  "by `endless')\n");
    }
}

// Records each finished piece with its pixels as they were when it was
// reported, and where the regions came in between; can abort the frame at
// the first keepGoing after a number of pieces.
class PieceRecorder : public FrameListener {
  public:
    struct Piece {
        Rect rect = Rect(0, 0, 0, 0);
        std::vector<Color> pixels;  // row by row
        size_t regionsBefore = 0;   // regionDone calls that came before it
    };
    std::vector<Piece> pieces;
    std::vector<Rect> regions;
    int abortAfterPieces = -1;
    size_t piecesAtAbort = 0;
    bool aborted = false;

    void pieceFinished(const Rect& r, const Framebuffer& fb) override {
        Piece p;
        p.rect = r;
        for (int y = r.y; y < r.y + r.h; y++)
            for (int x = r.x; x < r.x + r.w; x++) p.pixels.push_back(fb.at(x, y));
        p.regionsBefore = regions.size();
        pieces.push_back(p);
    }
    bool regionDone(const Rect& r, const Framebuffer&) override {
        regions.push_back(r);
        return true;
    }
    bool keepGoing(double) override {
        if (!aborted && abortAfterPieces >= 0 && static_cast<int>(pieces.size()) >= abortAfterPieces) {
            aborted = true;
            piecesAtAbort = pieces.size();
        }
        return !aborted;
    }
};

bool sameRect(const Rect& a, const Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// Whether some pixel of `r` differs between two frames.
bool differsIn(const Framebuffer& a, const Framebuffer& b, const Rect& r) {
    for (int y = r.y; y < r.y + r.h; y++)
        for (int x = r.x; x < r.x + r.w; x++)
            if (!sameColor(a.at(x, y), b.at(x, y))) return true;
    return false;
}

TEST_F(RenderTest, OneRegionFramesReportEveryBucketOnceWithItsFinalPixels) {
    // 150 x 70: six buckets, edges in every one of them.
    const int w = 150, h = 70;
    RegionsList buckets;
    splitIntoBuckets(w, h, buckets);
    ASSERT_EQ(buckets.numRects, 6);
    Camera* cam = addCamera();
    scene.add(new BusyEnvironment);
    scene.settings.wantPrepass = false;

    // The first samples alone: what a bucket holds before its smoothing.
    scene.settings.wantAA = false;
    Framebuffer firstSamples(w, h);
    render(firstSamples, 1, false);

    struct Case {
        const char* name;
        bool aa;
        bool depthOfField;
    } cases[] = {
        {"anti-aliasing", true, false},
        {"no anti-aliasing", false, false},
        {"depth of field", true, true},  // no anti-aliasing pass, whatever wantAA says
    };
    for (const Case& c : cases) {
        scene.settings.wantAA = c.aa;
        cam->fNumber = c.depthOfField ? 8 : 1e99;
        cam->autofocus = false;
        cam->focalPlaneDist = 5;
        cam->samples = 2;
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            Framebuffer fb(w, h);
            PieceRecorder recorder;
            FrameOptions options;
            options.threads = threads;
            options.preview = true;  // the scene does not want it: one region all the same
            ASSERT_TRUE(renderFrame(frame, fb, options, recorder).finished);
            if (c.aa && !c.depthOfField) {
                // The fixture must tell a smoothed bucket from an unsmoothed one.
                for (int i = 0; i < buckets.numRects; i++)
                    ASSERT_TRUE(differsIn(fb, firstSamples, buckets.rects[i])) << "no smoothing in bucket " << i;
            }

            ASSERT_EQ(recorder.regions.size(), 1u);
            EXPECT_TRUE(sameRect(recorder.regions[0], Rect(0, 0, w, h)));
            std::vector<int> reported(buckets.numRects, 0);
            for (const PieceRecorder::Piece& p : recorder.pieces) {
                EXPECT_EQ(p.regionsBefore, 0u) << "a piece came after the whole frame's region";
                int index = -1;
                for (int i = 0; i < buckets.numRects; i++)
                    if (sameRect(p.rect, buckets.rects[i])) index = i;
                ASSERT_GE(index, 0) << "not a bucket: " << p.rect.x << "," << p.rect.y << " " << p.rect.w << "x"
                                    << p.rect.h;
                reported[index]++;
                size_t k = 0;
                bool final = true;
                for (int y = p.rect.y; y < p.rect.y + p.rect.h; y++)
                    for (int x = p.rect.x; x < p.rect.x + p.rect.w; x++)
                        if (!sameColor(p.pixels[k++], fb.at(x, y))) final = false;
                EXPECT_TRUE(final) << "bucket " << index << " was reported before its pixels were final";
            }
            for (int i = 0; i < buckets.numRects; i++) EXPECT_EQ(reported[i], 1) << "bucket " << i;
        }
    }
}

TEST_F(RenderTest, FramesWithThePreviewReportTheirBucketsAsRegionsNotPieces) {
    // Whether or not the preview is taken, a scene that wants it renders
    // every bucket as a region of its own.
    addCamera();
    scene.add(new BusyEnvironment);
    for (bool preview : {true, false}) {
        Framebuffer fb(150, 70);
        PieceRecorder recorder;
        FrameOptions options;
        options.threads = 2;
        options.preview = preview;
        ASSERT_TRUE(renderFrame(frame, fb, options, recorder).finished);
        EXPECT_TRUE(recorder.pieces.empty()) << "preview " << preview;
        EXPECT_EQ(recorder.regions.size(), 6u) << "preview " << preview;
    }
}

TEST_F(RenderTest, NoPieceIsReportedAfterAnAbort) {
    addCamera();
    scene.settings.wantPrepass = false;
    // Every ray misses, slowly, into edges everywhere: the smoothing too
    // takes many slow rays per bucket.
    scene.add(new BusyEnvironment);
    addNode(new SlowGeometry, new ConstantShader(Color(1, 1, 1)));
    for (bool aa : {false, true}) {
        scene.settings.wantAA = aa;
        for (int threads : {1, 2}) {
            Framebuffer fb(640, 128);  // 20 buckets
            PieceRecorder recorder;
            recorder.abortAfterPieces = 1;
            FrameOptions options;
            options.threads = threads;
            FrameResult result = renderFrame(frame, fb, options, recorder);
            EXPECT_FALSE(result.finished);
            ASSERT_TRUE(recorder.aborted) << "aa " << aa << ", " << threads << " threads";
            EXPECT_GE(recorder.piecesAtAbort, 1u);
            EXPECT_EQ(recorder.pieces.size(), recorder.piecesAtAbort)
                << "aa " << aa << ", " << threads << " threads: pieces reported after the abort";
            EXPECT_TRUE(recorder.regions.empty()) << "the aborted frame's region was reported";
        }
    }
}

TEST_F(RenderTest, DepthOfFieldWithoutSamplesGivesBlack) {
    Camera* cam = addCamera();
    cam->fNumber = 2;
    cam->autofocus = false;
    cam->focalPlaneDist = 5;
    cam->samples = 0;
    scene.add(new ConstantEnvironment(Color(1, 1, 1)));
    scene.settings.wantPrepass = false;
    Framebuffer fb(kWidth, kHeight);
    render(fb);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) ASSERT_EQ(fb.at(x, y).r, 0) << x << "," << y;
}

TEST_F(RenderTest, DepthOfFieldAveragesJitteredLensRays) {
    // Looking along -x (yaw pi/2): the lens's right axis is +z and its up
    // axis +y. Each sample draws the x jitter, the y jitter, the lens angle
    // and the lens radius, in that order, from its own stream.
    Camera* cam = addCamera();
    cam->pos = Vector(1, 2, 3);
    cam->yaw = PI / 2;
    cam->fNumber = 4;  // lens radius 0.25
    cam->autofocus = false;
    cam->focalPlaneDist = 7;
    cam->samples = 3;
    scene.settings.wantPrepass = false;
    RecordingGeometry* recorder = new RecordingGeometry;
    addNode(recorder, new ConstantShader(Color(0, 0, 0)));
    // The colour of a miss tells the direction it went.
    class DirectionEnvironment : public Environment {
      public:
        Color getEnvironment(const Vector& d) override { return Color(float(d.x), float(d.y), float(d.z)); }
    };
    scene.add(new DirectionEnvironment);
    Framebuffer fb(3, 2);
    render(fb);
    ASSERT_EQ(recorder->rays.size(), 3u * 2u * 3u);

    const Vector right(0, 0, 1), up(0, 1, 0), front(-1, 0, 0);
    size_t next = 0;
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            Color sum(0, 0, 0);
            for (int i = 0; i < 3; i++) {
                RandomStream random(RENDER_SEED, x, y, i);
                double jx = x + randomFloat(random), jy = y + randomFloat(random);
                double angle = 2 * PI * randomFloat(random), radius = std::sqrt(randomFloat(random));
                Vector lens(std::sin(angle) * radius * 0.25, std::cos(angle) * radius * 0.25, 0);
                Vector start = cam->pos + right * lens.x + up * lens.y;
                Vector d = frame.camera()->getScreenRay(jx, jy, 0).dir;
                Vector target = cam->pos + d * (7 / (d * front));
                Vector dir = normalized(target - start);
                const Ray& got = recorder->rays[next++];
                EXPECT_NEAR((got.start - start).length(), 0, 1e-12) << x << "," << y << " sample " << i;
                EXPECT_NEAR((got.dir - dir).length(), 0, 1e-12) << x << "," << y << " sample " << i;
                sum += Color(float(dir.x), float(dir.y), float(dir.z));
            }
            Color mean = sum / 3.0f;
            EXPECT_NEAR(fb.at(x, y).r, mean.r, 1e-6) << x << "," << y;
            EXPECT_NEAR(fb.at(x, y).g, mean.g, 1e-6) << x << "," << y;
            EXPECT_NEAR(fb.at(x, y).b, mean.b, 1e-6) << x << "," << y;
        }
}

// Each eye sees its own colour; the mix puts the left eye through the left
// mask and the right eye through the right one.
class StereoTest : public RenderTest {
  protected:
    void SetUp() override {
        RenderTest::SetUp();
        cam = addCamera();
        cam->stereoSeparation = 1;
        eyes = new EyeShader;
        addNode(new StartGeometry, eyes);
    }
    Color expectedMix() const {
        return eyes->left.saturate(0.3f) * cam->leftEyeMask + eyes->right.saturate(0.3f) * cam->rightEyeMask;
    }
    Color swappedMix() const {
        return eyes->right.saturate(0.3f) * cam->leftEyeMask + eyes->left.saturate(0.3f) * cam->rightEyeMask;
    }
    Camera* cam = nullptr;
    EyeShader* eyes = nullptr;
};

TEST_F(StereoTest, EachEyeGoesThroughItsOwnMask) {
    frame.prepare(640, 480);
    Color c = computeScreenColor(frame, 20, 12, ctx);
    Color expected = expectedMix(), swapped = swappedMix();
    ASSERT_FALSE(sameColor(expected, swapped)) << "the fixture cannot tell the eyes apart";
    EXPECT_FLOAT_EQ(c.r, expected.r);
    EXPECT_FLOAT_EQ(c.g, expected.g);
    EXPECT_FLOAT_EQ(c.b, expected.b);
}

TEST_F(StereoTest, PreviewSamplesAreStereoToo) {
    // With the preview on and no anti-aliasing, the cell corners keep their
    // preview sample; it must be the anaglyph mix like every other pixel.
    scene.settings.wantAA = false;
    Framebuffer fb(100, 40);
    render(fb);
    Color expected = expectedMix();
    for (size_t i = 0; i < listener.previewCorner.size(); i++)
        EXPECT_TRUE(sameColor(listener.previewCorner[i], expected)) << "preview of bucket " << i;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 100; x++)
            ASSERT_TRUE(sameColor(fb.at(x, y), expected))
                << x << "," << y << (x % 16 == 0 && y % 16 == 0 ? " (cell corner)" : "");
}

class ThreadsTest : public ::testing::Test {
  protected:
    void load(bool prepass, const char* cameraExtra) {
        scene.clear();
        const std::string path = dir.write("scene.quorin", randomScene(prepass, cameraExtra));
        testing::internal::CaptureStdout();
        bool parsed = loadScene(scene, path.c_str());
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(parsed);
    }
    Framebuffer render(int threads, bool preview) {
        Framebuffer fb(scene.settings.frameWidth, scene.settings.frameHeight);
        FrameOptions options;
        options.threads = threads;
        options.preview = preview;
        FrameListener quiet;
        testing::internal::CaptureStdout();  // autofocus
        renderFrame(frame, fb, options, quiet);
        testing::internal::GetCapturedStdout();
        return fb;
    }
    Scene scene;
    TraceableScene frame{scene};
    TempDir dir;
};

TEST_F(ThreadsTest, EveryThreadCountGivesTheSamePicture) {
    struct Case {
        const char* name;
        bool prepass;
        const char* camera;
    } cases[] = {
        {"buckets with anti-aliasing", true, ""},
        {"one region with anti-aliasing", false, ""},
        {"buckets with depth of field", true, "fNumber 8\n    samples 3"},
        {"one region with depth of field", false, "fNumber 8\n    samples 3"},
    };
    for (const Case& c : cases) {
        load(c.prepass, c.camera);
        if (HasFatalFailure()) return;
        Framebuffer reference = render(1, true);
        for (int threads : {2, 3, 7}) {
            for (bool preview : {true, false}) {
                Framebuffer fb = render(threads, preview);
                EXPECT_EQ(firstDifference(fb, reference), -1)
                    << c.name << ", " << threads << " threads, preview " << (preview ? "on" : "off");
            }
        }
        // And the same again on a second run.
        EXPECT_EQ(firstDifference(render(1, true), reference), -1) << c.name << ", second run";
    }
}

// A part of the frame rendered alone has exactly the pixels of the same part
// of the whole frame: its edge test reads first samples just outside it, and
// the edge test's regions are the whole frame's buckets.
TEST_F(ThreadsTest, ARegionHasThePixelsOfTheWholeFrame) {
    struct Case {
        const char* name;
        bool prepass;
        const char* camera;
    } cases[] = {
        {"buckets with anti-aliasing", true, ""},
        {"one region with anti-aliasing", false, ""},
        {"buckets, stereo with anti-aliasing", true, "stereoSeparation 0.4"},
        {"one region, stereo with anti-aliasing", false, "stereoSeparation 0.4"},
        {"buckets with depth of field", true, "fNumber 8\n    samples 3"},
    };
    // The frame is 150 x 100: buckets start at x = 0, 64, 128 and y = 0, 64.
    const Rect regions[] = {
        Rect(10, 5, 60, 65),    // from inside one bucket to inside another
        Rect(64, 0, 64, 64),    // one bucket, on its borders
        Rect(63, 63, 2, 2),     // around a bucket corner: 63 is a last column
        Rect(0, 40, 150, 1),    // one row across every bucket column
        Rect(149, 99, 1, 1),    // the frame's last pixel
        Rect(128, 64, 22, 36),  // the last bucket, at the frame's corner
        Rect(0, 0, 150, 100),   // the whole frame
    };
    for (const Case& c : cases) {
        load(c.prepass, c.camera);
        if (HasFatalFailure()) return;
        const int width = scene.settings.frameWidth, height = scene.settings.frameHeight;
        Framebuffer whole = render(2, false);
        for (const Rect& r : regions) {
            Framebuffer fb(sampledArea(r, width, height));
            FrameOptions options;
            options.threads = 3;
            options.preview = false;
            RecordingListener heard;
            testing::internal::CaptureStdout();  // autofocus
            FrameResult result = renderRegion(frame, width, height, r, fb, options, heard);
            testing::internal::GetCapturedStdout();
            std::string where = std::string(c.name) + ", region " + std::to_string(r.x) + "," + std::to_string(r.y) +
                                " " + std::to_string(r.w) + "x" + std::to_string(r.h);
            ASSERT_TRUE(result.finished) << where;
            long differing = 0;
            for (int y = r.y; y < r.y + r.h; y++)
                for (int x = r.x; x < r.x + r.w; x++)
                    if (!sameColor(fb.at(x, y), whole.at(x, y))) {
                        if (differing++ == 0) ADD_FAILURE() << where << ": first difference at " << x << "," << y;
                    }
            EXPECT_EQ(differing, 0) << where;
            // What the listener heard covers the region once.
            long reported = 0;
            for (const Rect& part : heard.regions) {
                EXPECT_TRUE(r.contains(part)) << where;
                reported += static_cast<long>(part.w) * part.h;
            }
            EXPECT_EQ(reported, static_cast<long>(r.w) * r.h) << where;
            EXPECT_TRUE(heard.previews.empty()) << where << ": a region takes no preview";
        }
    }
}

TEST_F(ThreadsTest, RegionsOutsideTheFrameOrTheFramebufferRenderNothing) {
    load(true, "");
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        Rect region, held;
    } cases[] = {
        {"beyond the right edge", Rect(100, 0, 51, 10), Rect(99, 0, 51, 11)},
        {"above the frame", Rect(0, -1, 10, 10), Rect(0, 0, 11, 11)},
        {"empty", Rect(10, 10, 0, 5), Rect(9, 9, 3, 7)},
        {"framebuffer without the border", Rect(10, 10, 20, 20), Rect(10, 10, 20, 20)},
    };
    for (const Case& c : cases) {
        Framebuffer fb(c.held);
        FrameOptions options;
        options.threads = 2;
        RecordingListener heard;
        FrameResult result = renderRegion(frame, 150, 100, c.region, fb, options, heard);
        EXPECT_FALSE(result.finished) << c.name;
        EXPECT_TRUE(heard.regions.empty()) << c.name;
        bool black = true;
        for (int y = fb.area().y; y < fb.area().y + fb.height(); y++)
            for (int x = fb.area().x; x < fb.area().x + fb.width(); x++)
                black = black && sameColor(fb.at(x, y), Color(0, 0, 0));
        EXPECT_TRUE(black) << c.name;
    }
}

}  // namespace

// A sphere that counts the rays tested against it.
class CountingSphere : public Sphere {
  public:
    std::atomic<long long> calls{0};
    double intersect(Ray ray, IntersectionInfo* info) override {
        calls.fetch_add(1, std::memory_order_relaxed);
        return Sphere::intersect(ray, info);
    }
};

// Aborts at the first question once any ray has met the ball: the frame's
// preparation (no autofocus here) traces none.
class AbortOnceTracing : public FrameListener {
  public:
    explicit AbortOnceTracing(const CountingSphere& ball) : ball(ball) {}
    bool keepGoing(double) override { return ball.calls.load() == 0; }

  private:
    const CountingSphere& ball;
};

// A pixel whose lens samples each meet an area light of many samples costs
// samples x lightSamples rays (here 10^8 for the first pixel alone). An abort
// must stop such a frame inside the sample loops, not after the pixel.
TEST_F(RenderTest, AbortStopsInsideTheSampleLoopsOfAPixel) {
    const int manySamples = 10000;
    Camera* cam = addCamera();
    cam->fNumber = 2;
    cam->autofocus = false;
    cam->focalPlaneDist = 5;
    cam->samples = manySamples;
    scene.settings.wantPrepass = false;
    CountingSphere* ball = new CountingSphere;
    ball->pos = Vector(0, 0, 10);
    ball->R = 8;  // fills the view
    Flat* shader = new Flat;
    shader->color = Color(1, 1, 1);
    addNode(ball, shader);
    SphereLight* light = new SphereLight;
    light->pos = Vector(0, 0, -5);
    light->samples = manySamples;
    scene.add(light);

    for (int threads : {1, 2}) {
        ball->calls = 0;
        Framebuffer fb(8, 8);
        AbortOnceTracing abortOnceTracing(*ball);
        FrameOptions options;
        options.threads = threads;
        options.preview = false;
        FrameResult result = renderFrame(frame, fb, options, abortOnceTracing);
        EXPECT_FALSE(result.finished) << threads << " threads";
        EXPECT_LT(ball->calls.load(), static_cast<long long>(manySamples) * manySamples / 10)
            << threads << " threads: the first pixel ran on after the abort";
    }
}
