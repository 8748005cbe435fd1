// The ray tracing core and the frame renderer: nearest-hit selection, depth
// limits, the environment fallback, the anti-aliasing edge test and whole
// (tiny) frames rendered into the framebuffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/application.h"
#include "app/display.h"
#include "geometry/geometry.h"
#include "geometry/node.h"
#include "geometry/primitives.h"
#include "render/camera.h"
#include "render/frame_renderer.h"
#include "render/tracer.h"
#include "scene/scene.h"
#include "shading/shading.h"

namespace {

// Returns its own colour, so a test can tell which node was shaded.
class ConstantShader : public Shader {
  public:
    explicit ConstantShader(Color c) { color = c; }
    Color computeColor(Ray, IntersectionInfo&) override { return color; }
};

// White for directions left of a vertical line on the screen (x / z below
// a threshold), black right of it.
class StripeEnvironment : public Environment {
  public:
    explicit StripeEnvironment(double threshold) : threshold_(threshold) {}
    Color getEnvironment(const Vector& dir) override {
        return dir.x / dir.z < threshold_ ? Color(1, 1, 1) : Color(0, 0, 0);
    }

  private:
    double threshold_;
};

class ConstantEnvironment : public Environment {
  public:
    explicit ConstantEnvironment(Color c) : c_(c) {}
    Color getEnvironment(const Vector&) override { return c_; }

  private:
    Color c_;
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

class RayTraceTest : public ::testing::Test {
  protected:
    void TearDown() override { scene.clear(); }

    Node* addNode(Geometry* g, Shader* s) {
        scene.geometries.push_back(g);
        scene.shaders.push_back(s);
        Node* n = new Node;
        n->geometry = g;
        n->shader = s;
        scene.nodes.push_back(n);
        return n;
    }
    Sphere* sphereAt(double z, double r) {
        Sphere* s = new Sphere;
        s->pos = Vector(0, 0, z);
        s->R = r;
        return s;
    }
    Camera* addCamera() {
        scene.camera = new Camera;
        scene.camera->fov = 90;
        scene.camera->aspectRatio = 1;
        return scene.camera;
    }
};

TEST_F(RayTraceTest, EmptySceneIsBlackOrTheEnvironment) {
    Ray ray(Vector(0, 0, 0), Vector(0, 0, 1));
    Color c = raytrace(ray);
    EXPECT_EQ(c.r, 0);
    EXPECT_EQ(c.g, 0);
    EXPECT_EQ(c.b, 0);

    scene.environment = new ConstantEnvironment(Color(0.2f, 0.4f, 0.6f));
    c = raytrace(ray);
    EXPECT_FLOAT_EQ(c.r, 0.2f);
    EXPECT_FLOAT_EQ(c.g, 0.4f);
    EXPECT_FLOAT_EQ(c.b, 0.6f);
}

TEST_F(RayTraceTest, NearestNodeWinsAndEarlierNodeWinsTies) {
    addNode(sphereAt(10, 1), new ConstantShader(Color(1, 0, 0)));
    addNode(sphereAt(5, 1), new ConstantShader(Color(0, 1, 0)));
    Color c = raytrace(Ray(Vector(0, 0, 0), Vector(0, 0, 1)));
    EXPECT_EQ(c.g, 1);
    EXPECT_EQ(c.r, 0);

    // A coincident copy of the near sphere defined later never wins.
    addNode(sphereAt(5, 1), new ConstantShader(Color(0, 0, 1)));
    c = raytrace(Ray(Vector(0, 0, 0), Vector(0, 0, 1)));
    EXPECT_EQ(c.g, 1);
    EXPECT_EQ(c.b, 0);
}

TEST_F(RayTraceTest, DepthLimitsReturnBlackWithoutTestingNodes) {
    CountingGeometry* counter = new CountingGeometry;
    addNode(counter, new ConstantShader(Color(1, 1, 1)));
    scene.environment = new ConstantEnvironment(Color(1, 1, 1));
    scene.settings.maxReflectionLevel = 3;
    scene.settings.maxRefractionLevel = 3;
    scene.beginFrame();

    struct Case {
        int reflection, refraction;
        bool black;
    } cases[] = {{3, 0, false}, {0, 3, false}, {4, 0, true}, {0, 4, true}, {4, 4, true}};
    for (const Case& k : cases) {
        Ray ray(Vector(0, 0, 0), Vector(0, 0, 1));
        ray.reflectionLevel = k.reflection;
        ray.refractionLevel = k.refraction;
        int before = counter->calls;
        Color c = raytrace(ray);
        EXPECT_EQ(c.r == 0, k.black) << k.reflection << "/" << k.refraction;
        EXPECT_EQ(counter->calls == before, k.black) << "nodes are tested only within the limits";
    }
}

TEST_F(RayTraceTest, ClosestIntersectionDistances) {
    Ray ray(Vector(0, 0, 0), Vector(0, 0, 1));
    EXPECT_EQ(getClosestIntersection(ray), 1e99);
    addNode(sphereAt(10, 1), new ConstantShader(Color(1, 0, 0)));
    addNode(sphereAt(5, 2), new ConstantShader(Color(1, 0, 0)));
    scene.beginFrame();
    EXPECT_DOUBLE_EQ(getClosestIntersection(ray), 3.0);
    EXPECT_EQ(getClosestIntersection(Ray(Vector(0, 0, 0), Vector(0, 0, -1))), 1e99);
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
    static void fill(const Rect& r, const Color& c) {
        for (int y = r.y; y < r.y + r.h; y++)
            for (int x = r.x; x < r.x + r.w; x++) vfb[y][x] = c;
    }
};

TEST_F(EdgeTest, UniformRegionSetsNoFlag) {
    markEdges(Rect(0, 0, 8, 8), 0.22);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) EXPECT_FALSE(needsSmoothing[y][x]) << x << "," << y;
}

TEST_F(EdgeTest, FlagsPixelsWhoseNeighbourhoodDiffers) {
    vfb[3][5] = Color(1, 1, 1);  // differs by 1.5 from the grey around it
    markEdges(Rect(0, 0, 8, 8), 0.22);
    // The 2 x 2 windows that contain (5, 3) start at (4..5, 2..3).
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            bool expected = (x == 4 || x == 5) && (y == 2 || y == 3);
            EXPECT_EQ(needsSmoothing[y][x], expected) << x << "," << y;
        }
}

TEST_F(EdgeTest, ThresholdIsStrict) {
    vfb[0][1] = Color(0.625f, 0.625f, 0.625f);  // difference exactly 0.375 in sum
    markEdges(Rect(0, 0, 8, 8), 0.375);
    EXPECT_FALSE(needsSmoothing[0][0]);
    markEdges(Rect(0, 0, 8, 8), 0.37);
    EXPECT_TRUE(needsSmoothing[0][0]);
}

TEST_F(EdgeTest, LastColumnAndRowLookBackInsideTheRegion) {
    // Something just outside the region must not influence it.
    vfb[0][8] = Color(1, 1, 1);
    vfb[8][0] = Color(1, 1, 1);
    markEdges(Rect(0, 0, 8, 8), 0.22);
    EXPECT_FALSE(needsSmoothing[0][7]);
    EXPECT_FALSE(needsSmoothing[7][0]);
    // The last column compares with its left neighbour.
    vfb[4][6] = Color(1, 1, 1);
    markEdges(Rect(0, 0, 8, 8), 0.22);
    EXPECT_TRUE(needsSmoothing[4][7]);
}

TEST_F(EdgeTest, OnePixelWideOrHighRegionsStayInside) {
    // A one-pixel-wide region at the framebuffer's right edge: the test must
    // not read column 1024 (or wrap to another row).
    fill(Rect(1023, 0, 1, 4), Color(0.5f, 0.5f, 0.5f));
    vfb[1][1022] = Color(1, 1, 1);
    markEdges(Rect(1023, 0, 1, 4), 0.22);
    for (int y = 0; y < 4; y++) EXPECT_FALSE(needsSmoothing[y][1023]);
    vfb[2][1023] = Color(1, 1, 1);
    markEdges(Rect(1023, 0, 1, 4), 0.22);
    EXPECT_TRUE(needsSmoothing[1][1023]);
    EXPECT_TRUE(needsSmoothing[2][1023]);
    EXPECT_FALSE(needsSmoothing[0][1023]);

    // One pixel high at the bottom row.
    fill(Rect(0, 1023, 4, 1), Color(0.5f, 0.5f, 0.5f));
    markEdges(Rect(0, 1023, 4, 1), 0.22);
    for (int x = 0; x < 4; x++) EXPECT_FALSE(needsSmoothing[1023][x]);
    markEdges(Rect(5, 1023, 1, 1), 0.22);
    EXPECT_FALSE(needsSmoothing[1023][5]);
}

// Whole frames through a window of the dummy video driver.
class RenderTest : public RayTraceTest {
  protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_TRUE(initGraphics(kWidth, kHeight));
        fflush(stdout);  // keep earlier output out of the captured text
    }
    void TearDown() override {
        closeGraphics();
        RayTraceTest::TearDown();
    }
    static constexpr int kWidth = 40, kHeight = 24;
};

TEST_F(RenderTest, UniformFrameEqualsTheEnvironmentEverywhere) {
    addCamera();
    scene.environment = new ConstantEnvironment(Color(0.25f, 0.5f, 0.75f));
    testing::internal::CaptureStdout();
    renderScene();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Rendertime: ", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - 4), " ms\n");
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            ASSERT_FLOAT_EQ(vfb[y][x].g, 0.5f) << x << "," << y;
            ASSERT_FALSE(needsSmoothing[y][x]);
        }
    // 40 x 24 is a single bucket.
    EXPECT_EQ(renderRegions.numRects, 1);
}

TEST_F(RenderTest, EdgePixelsBecomeTheMeanOfFiveSamples) {
    // fov 90 and aspect 1 put the screen corners at x = -k and +k with
    // k = 1 / sqrt(2), so frame column X looks along x / z = -k + 2k X / 40.
    // The environment is white left of column 19.5 and black right of it.
    addCamera();
    const double k = 1.0 / std::sqrt(2.0);
    scene.environment = new StripeEnvironment(-k + 2 * k * 19.5 / kWidth);
    scene.settings.wantPrepass = false;
    testing::internal::CaptureStdout();
    renderScene();
    testing::internal::GetCapturedStdout();
    // Without the preview the whole frame is one region.
    ASSERT_EQ(renderRegions.numRects, 1);
    EXPECT_EQ(renderRegions.rects[0].w, kWidth);
    EXPECT_EQ(renderRegions.rects[0].h, kHeight);
    for (int y = 0; y < kHeight; y++) {
        // Column 19 sees black on its right: flagged, and its samples at
        // x + 0, 0.6, 0, 0.6, 0.3 are white, black, white, black, white.
        EXPECT_TRUE(needsSmoothing[y][19]) << y;
        EXPECT_FLOAT_EQ(vfb[y][19].r, 0.6f) << y;
        // Its neighbours have uniform windows and keep their one sample.
        EXPECT_FALSE(needsSmoothing[y][17]) << y;
        EXPECT_EQ(vfb[y][17].r, 1.0f) << y;
        EXPECT_FALSE(needsSmoothing[y][20]) << y;
        EXPECT_EQ(vfb[y][20].r, 0.0f) << y;
    }
    // Column 18's window includes column 19, which is white before smoothing.
    EXPECT_FALSE(needsSmoothing[5][18]);
}

TEST_F(RenderTest, PreviewPaintsCellsAndKeepsCornerSamples) {
    addCamera();
    scene.environment = new ConstantEnvironment(Color(1, 0, 0));
    scene.settings.wantAA = false;
    testing::internal::CaptureStdout();
    renderScene();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(renderRegions.numRects, 1);
    EXPECT_EQ(vfb[0][0].r, 1);
    EXPECT_EQ(vfb[16][32].r, 1);
}

TEST_F(RenderTest, DepthOfFieldWithoutSamplesGivesBlack) {
    Camera* cam = addCamera();
    cam->fNumber = 2;
    cam->autofocus = false;
    cam->focalPlaneDist = 5;
    cam->samples = 0;
    scene.environment = new ConstantEnvironment(Color(1, 1, 1));
    scene.settings.wantPrepass = false;
    testing::internal::CaptureStdout();
    renderScene();
    testing::internal::GetCapturedStdout();
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) ASSERT_EQ(vfb[y][x].r, 0) << x << "," << y;
}

TEST_F(RenderTest, StereoMixesDesaturatedEyesThroughTheMasks) {
    Camera* cam = addCamera();
    cam->stereoSeparation = 1;
    scene.environment = new ConstantEnvironment(Color(1, 0, 0));
    Color c = computeScreenColor(20, 12);
    // saturate(0.3) of pure red is (0.5333, 0.2333, 0.2333); the left eye
    // gives red, the right eye green and blue.
    EXPECT_NEAR(c.r, 0.53333, 1e-4);
    EXPECT_NEAR(c.g, 0.23333, 1e-4);
    EXPECT_NEAR(c.b, 0.23333, 1e-4);
}

}  // namespace
