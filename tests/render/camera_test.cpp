// The camera: screen corners, orientation, stereo eyes, depth of field and
// autofocus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/node.h"
#include "geometry/primitives.h"
#include "math/test_random_stream.h"
#include "render/camera.h"
#include "render/traceable_scene.h"
#include "scene/scene.h"
#include "scene/scene_parser.h"

namespace {

const double HALF_PI = 1.5707963267948966;
const double R2 = std::sqrt(0.5);  // 0.7071...

void expectVectorNear(const Vector& actual, const Vector& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Cameras given no frame size prepare for the default frame, 640 x 480.
// Focusing is part of a frame's preparation: the autofocus tests put the
// camera into the fixture's scene and prepare a frame from it.
class CameraTest : public testing::Test {
  protected:
    // A wall facing the camera: the plane y = 0 pitched up into z = 0, then
    // moved to z = `z`.
    void addWallAt(double z) {
        Node* node = scene.add(new Node);
        node->geometry = scene.add(new Plane);
        node->T.rotate(0, HALF_PI, 0);
        node->T.translate(Vector(0, 0, z));
    }

    // Runs beginFrame and returns what it printed on standard output.
    static std::string beginFrameOutput(Camera& camera) {
        testing::internal::CaptureStdout();
        camera.beginFrame();
        return testing::internal::GetCapturedStdout();
    }

    // Prepares a 640 x 480 frame of the scene and returns what that printed
    // on standard output; the frame's camera is frame.camera().
    std::string prepareOutput() {
        testing::internal::CaptureStdout();
        frame.prepare(640, 480);
        return testing::internal::GetCapturedStdout();
    }

    Scene scene;
    TraceableScene frame{scene};
};

TEST_F(CameraTest, ScreenCornersAndSteps) {
    struct Case {
        const char* label;
        double fov, aspectRatio;
        int width, height;
        Vector upLeft;
    };
    const double k60 = std::tan(M_PI / 6) * R2;  // 60 degrees across a square's diagonal
    const Case cases[] = {
        {"fov 90, aspect 1", 90, 1, 640, 480, Vector(-R2, R2, 1)},
        {"fov 60, aspect 1", 60, 1, 640, 480, Vector(-k60, k60, 1)},
        {"aspect 0 follows the 4:3 frame", 90, 0, 640, 480, Vector(-0.8, 0.6, 1)},
        {"negative aspect follows the 2:1 frame", 90, -1, 200, 100,
         Vector(-2 / std::sqrt(5.0), 1 / std::sqrt(5.0), 1)},
        {"explicit aspect overrides the frame", 90, 2, 640, 480, Vector(-2 / std::sqrt(5.0), 1 / std::sqrt(5.0), 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Camera camera;
        camera.setFrameSize(c.width, c.height);
        camera.fov = c.fov;
        camera.aspectRatio = c.aspectRatio;
        EXPECT_EQ(beginFrameOutput(camera), "");
        const Vector& ul = c.upLeft;
        expectVectorNear(camera.upLeft, ul);
        expectVectorNear(camera.upRight, Vector(-ul.x, ul.y, 1));
        expectVectorNear(camera.downLeft, Vector(ul.x, -ul.y, 1));
        expectVectorNear(camera.dx, Vector(-2 * ul.x / c.width, 0, 0));
        expectVectorNear(camera.dy, Vector(0, -2 * ul.y / c.height, 0));

        // Frame positions: (0, 0) is the top-left corner, (W, H) the
        // bottom-right one, the centre looks straight ahead.
        Ray centre = camera.getScreenRay(c.width / 2.0, c.height / 2.0, 0);
        expectVectorNear(centre.start, Vector(0, 0, 0), 0);
        expectVectorNear(centre.dir, Vector(0, 0, 1));
        expectVectorNear(camera.getScreenRay(0, 0, 0).dir, normalized(ul));
        expectVectorNear(camera.getScreenRay(c.width, c.height, 0).dir, normalized(Vector(-ul.x, -ul.y, 1)));
        EXPECT_EQ(centre.reflectionLevel, 0);
        EXPECT_EQ(centre.refractionLevel, 0);
    }
}

TEST_F(CameraTest, FollowsTheFrameSizeItIsGiven) {
    Camera camera;  // aspect 0: the frame's 2:1, not the default 4:3
    camera.setFrameSize(200, 100);
    camera.beginFrame();
    expectVectorNear(camera.upLeft, Vector(-2 / std::sqrt(5.0), 1 / std::sqrt(5.0), 1));
    expectVectorNear(camera.dx, Vector(4 / std::sqrt(5.0) / 200, 0, 0));
    expectVectorNear(camera.dy, Vector(0, -2 / std::sqrt(5.0) / 100, 0));
    // Back to the default frame.
    camera.setFrameSize(0, 0);
    camera.beginFrame();
    expectVectorNear(camera.dx, Vector(1.6 / 640, 0, 0));
}

TEST_F(CameraTest, OrientationRollsThenPitchesThenYaws) {
    struct Case {
        double yaw, pitch, roll;
        Vector front, right, up;
    };
    const Case cases[] = {
        {0, 0, 0, Vector(0, 0, 1), Vector(1, 0, 0), Vector(0, 1, 0)},
        {HALF_PI, 0, 0, Vector(-1, 0, 0), Vector(0, 0, 1), Vector(0, 1, 0)},
        {0, HALF_PI, 0, Vector(0, 1, 0), Vector(1, 0, 0), Vector(0, 0, -1)},
        {0, 0, HALF_PI, Vector(0, 0, 1), Vector(0, -1, 0), Vector(1, 0, 0)},
        {HALF_PI, HALF_PI, 0, Vector(0, 1, 0), Vector(0, 0, 1), Vector(1, 0, 0)},
        {HALF_PI, 0, HALF_PI, Vector(-1, 0, 0), Vector(0, -1, 0), Vector(0, 0, 1)},
        {0, HALF_PI, HALF_PI, Vector(0, 1, 0), Vector(0, 0, 1), Vector(1, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch << " roll " << c.roll);
        Camera camera;
        camera.yaw = c.yaw;
        camera.pitch = c.pitch;
        camera.roll = c.roll;
        camera.aspectRatio = 1;
        camera.beginFrame();
        expectVectorNear(camera.getFrontDir(), c.front);
        expectVectorNear(camera.getRightDir(), c.right);
        expectVectorNear(camera.getUpDir(), c.up);
        expectVectorNear(camera._front, c.front);
        expectVectorNear(camera._right, c.right);
        expectVectorNear(camera._up, c.up);
        // The screen turns with the axes.
        expectVectorNear(camera.getScreenRay(320, 240, 0).dir, c.front);
        expectVectorNear(camera.getScreenRay(320, 0, 0).dir, normalized(c.front + c.up * R2));
        expectVectorNear(camera.getScreenRay(640, 240, 0).dir, normalized(c.front + c.right * R2));
    }
}

// Four rays of a row computed together must be, bit for bit, the rays
// computed one by one: every orientation, a camera away from the origin,
// rows and columns across the frame and beyond it.
TEST_F(CameraTest, FourRaysOfARowAreTheSingleRays) {
    struct Case {
        double yaw, pitch, roll, fov, aspect;
        Vector pos;
    } cases[] = {
        {0, 0, 0, 90, 1, Vector(0, 0, 0)},
        {0.7, -0.3, 0.2, 60, 4.0 / 3, Vector(1.5, -2, 30)},
        {-2.9, 1.2, -0.8, 120, 0.5, Vector(-1e3, 4, 0.25)},
    };
    for (const Case& c : cases) {
        Camera camera;
        camera.yaw = c.yaw;
        camera.pitch = c.pitch;
        camera.roll = c.roll;
        camera.fov = c.fov;
        camera.aspectRatio = c.aspect;
        camera.pos = c.pos;
        camera.beginFrame();
        for (int y : {0, 1, 239, 479, 700})
            for (int x : {0, 4, 317, 636, 900}) {
                Ray rays[4];
                camera.getScreenRays(x, y, rays);
                for (int k = 0; k < 4; k++) {
                    const Ray single = camera.getScreenRay(x + k, y, 0);
                    EXPECT_TRUE(std::memcmp(&rays[k].start, &single.start, sizeof(Vector)) == 0 &&
                                std::memcmp(&rays[k].dir, &single.dir, sizeof(Vector)) == 0)
                        << "yaw " << c.yaw << ", pixel " << x + k << "," << y;
                    EXPECT_EQ(rays[k].reflectionLevel, 0);
                    EXPECT_EQ(rays[k].refractionLevel, 0);
                }
            }
    }
}

TEST_F(CameraTest, StereoEyesSitBesideThePositionWithParallelRays) {
    Camera camera;
    camera.pos = Vector(1, 2, 3);
    camera.yaw = HALF_PI;  // right is +z
    camera.stereoSeparation = 2;
    camera.beginFrame();
    Ray centre = camera.getScreenRay(100, 50, 0);
    Ray left = camera.getScreenRay(100, 50, -1);
    Ray right = camera.getScreenRay(100, 50, 1);
    expectVectorNear(centre.start, Vector(1, 2, 3));
    expectVectorNear(left.start, Vector(1, 2, 2));
    expectVectorNear(right.start, Vector(1, 2, 4));
    expectVectorNear(left.dir, centre.dir, 0);
    expectVectorNear(right.dir, centre.dir, 0);
}

TEST_F(CameraTest, PinholeCameraNeitherFocusesNorOpensTheLens) {
    addWallAt(10);
    Camera* camera = scene.add(new Camera);
    camera->focalPlaneDist = 7;
    EXPECT_EQ(prepareOutput(), "");
    ASSERT_NE(frame.camera(), nullptr);
    EXPECT_EQ(frame.camera()->apertureSize, 0);
    EXPECT_EQ(frame.camera()->focalPlaneDist, 7);
}

TEST_F(CameraTest, AutofocusFocusesOnTheWallAhead) {
    addWallAt(12);
    Camera* original = scene.add(new Camera);
    original->pos = Vector(1, 2, 2);
    original->fNumber = 2;
    EXPECT_EQ(prepareOutput(), "autofocus: setting camera focus to 10.0 units\n");
    ASSERT_NE(frame.camera(), nullptr);
    const Camera& camera = *frame.camera();
    EXPECT_NEAR(camera.focalPlaneDist, 10, 1e-9);
    EXPECT_DOUBLE_EQ(camera.apertureSize, 0.5);
    // The focus is the frame's: the scene's camera keeps its own, and its
    // beginFrame alone never focuses.
    EXPECT_EQ(original->focalPlaneDist, 0);
    EXPECT_EQ(beginFrameOutput(*original), "");
    EXPECT_EQ(original->focalPlaneDist, 0);

    // Every lens ray through the frame centre meets the central ray at the
    // focal distance, from lens points spread over the aperture.
    resetRandomSequence();
    double widest = 0;
    for (int i = 0; i < 64; i++) {
        Ray ray = camera.getDOFRay(320, 240, testCtx);
        Vector offset = ray.start - camera.pos;
        EXPECT_NEAR(offset.z, 0, 1e-12);
        EXPECT_LE(offset.length(), 0.5 + 1e-12);
        widest = std::max(widest, offset.length());
        EXPECT_NEAR(ray.dir.length(), 1, 1e-12);
        Vector atWall = ray.start + ray.dir * ((12 - ray.start.z) / ray.dir.z);
        expectVectorNear(atWall, Vector(1, 2, 12), 1e-9);
    }
    EXPECT_GT(widest, 0.3);
}

TEST_F(CameraTest, AutofocusOnNothingReportsTheMissDistance) {
    scene.add(new Camera)->fNumber = 4;
    char number[512];
    snprintf(number, sizeof(number), "%.1lf", 1e99);
    EXPECT_EQ(prepareOutput(), std::string("autofocus: setting camera focus to ") + number + " units\n");
    ASSERT_NE(frame.camera(), nullptr);
    EXPECT_EQ(frame.camera()->focalPlaneDist, 1e99);
    EXPECT_DOUBLE_EQ(frame.camera()->apertureSize, 0.25);
}

TEST_F(CameraTest, ManualFocusAimsLensRaysAtTheFocalPlane) {
    addWallAt(3);  // would be found if autofocus ran
    Camera* original = scene.add(new Camera);
    original->pos = Vector(-1, 0.5, 4);
    original->yaw = 0.6;
    original->pitch = -0.3;
    original->roll = 0.2;
    original->fNumber = 2;
    original->autofocus = false;
    original->focalPlaneDist = 5;
    EXPECT_EQ(prepareOutput(), "");
    ASSERT_NE(frame.camera(), nullptr);
    const Camera& camera = *frame.camera();
    EXPECT_EQ(camera.focalPlaneDist, 5);

    // The pinhole ray of an off-centre pixel meets the focal plane, the plane
    // perpendicular to the viewing axis at distance 5, in one point; every
    // lens ray of that pixel passes through it.
    const Vector front = camera.getFrontDir();
    const Vector d = camera.getScreenRay(100, 400, 0).dir;
    const Vector focus = camera.pos + d * (5 / (d * front));
    resetRandomSequence();
    for (int i = 0; i < 32; i++) {
        Ray ray = camera.getDOFRay(100, 400, testCtx);
        EXPECT_NEAR((ray.start - camera.pos) * front, 0, 1e-12) << "lens point off the lens plane";
        double s = (5 - (ray.start - camera.pos) * front) / (ray.dir * front);
        expectVectorNear(ray.start + ray.dir * s, focus, 1e-9);
    }

    // Each lens ray takes two draws from the sample's stream.
    resetRandomSequence();
    randomFloat();
    randomFloat();
    double third = randomFloat();
    resetRandomSequence();
    camera.getDOFRay(100, 400, testCtx);
    EXPECT_EQ(randomFloat(), third);
}

// lookAt turns the view toward a point, wherever the line stands in the
// definition: the angles are set when the definition closes, and roll stays.
TEST(CameraLookAtTest, FrontPointsAtTheTarget) {
    struct Case {
        const char* label;
        Vector pos, target;
        double roll;
    };
    const Case cases[] = {
        {"straight ahead", Vector(0, 0, 0), Vector(0, 0, 10), 0},
        {"to the left and up", Vector(1, 2, 3), Vector(-4, 5, 6), 0.25},
        {"behind", Vector(0, 1, 0), Vector(0.5, 1, -9), 0},
        {"straight down", Vector(0, 5, 0), Vector(0, -5, 0), -0.5},
        {"to the right and below", Vector(2, 2, 2), Vector(9, -1, 3), 0},
    };
    DefaultSceneParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Camera cam;
        cam.yaw = 1;  // replaced
        cam.pitch = -1;
        cam.roll = c.roll;
        char value[128];
        snprintf(value, sizeof(value), "(%.17g, %.17g, %.17g)", c.target.x, c.target.y, c.target.z);
        ASSERT_TRUE(cam.setProperty(parser, "lookAt", value));
        // pos given after lookAt still counts.
        cam.pos = c.pos;
        cam.finishDefinition();
        const Vector want = normalized(c.target - c.pos);
        const Vector front = cam.getFrontDir();
        EXPECT_NEAR((front - want).length(), 0, 1e-12);
        EXPECT_EQ(cam.roll, c.roll);
        EXPECT_TRUE(cam.checkDefinition(DefinitionSite{"s", 1}));
    }
    // Without lookAt the angles are the file's.
    Camera plain;
    plain.yaw = 0.5;
    plain.pitch = 0.25;
    plain.finishDefinition();
    EXPECT_EQ(plain.yaw, 0.5);
    EXPECT_EQ(plain.pitch, 0.25);
}

TEST(CameraLookAtTest, OwnPositionIsRefused) {
    DefaultSceneParser parser;
    Camera cam;
    strcpy(cam.name, "eye");
    cam.pos = Vector(1, 2, 3);
    char value[] = "1 2 3";
    ASSERT_TRUE(cam.setProperty(parser, "lookAt", value));
    cam.finishDefinition();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cam.checkDefinition(DefinitionSite{"scene.quorin", 7}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "scene.quorin:7: Error: Camera `eye' looks at its own position\n");
    char bad[] = "1 2";
    EXPECT_THROW(cam.setProperty(parser, "lookAt", bad), SyntaxError);
}

}  // namespace
