// Camera moves from the keyboard, the scene extent that scales them, and the
// camera definition printed for pasting into a scene file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/element_classes.h"
#include "app/camera_control.h"
#include "geometry/node.h"
#include "render/camera.h"
#include "scene/scene.h"
#include "support/temp_dir.h"

namespace {

Camera placedCamera() {
    Camera cam;
    cam.pos = Vector(1, 2, 3);
    cam.yaw = 0.3;
    cam.pitch = -0.2;
    cam.roll = 0.1;
    return cam;
}

TEST(CameraMoveTest, EachKeyTurnsOrMovesTheViewItsWay) {
    const double extent = 20;  // a move covers 1 unit
    struct Case {
        CameraMove move;
        double yawChange, pitchChange, forward;
    } cases[] = {
        {CAMERA_TURN_LEFT, CAMERA_ANGLE_STEP, 0, 0}, {CAMERA_TURN_RIGHT, -CAMERA_ANGLE_STEP, 0, 0},
        {CAMERA_TILT_UP, 0, CAMERA_ANGLE_STEP, 0},   {CAMERA_TILT_DOWN, 0, -CAMERA_ANGLE_STEP, 0},
        {CAMERA_FORWARD, 0, 0, 1},                   {CAMERA_BACK, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.move);
        Camera before = placedCamera(), after = placedCamera();
        moveCamera(after, c.move, extent);
        EXPECT_NEAR(after.yaw - before.yaw, c.yawChange, 1e-15);
        EXPECT_NEAR(after.pitch - before.pitch, c.pitchChange, 1e-15);
        EXPECT_EQ(after.roll, before.roll);
        Vector step = after.pos - before.pos;
        Vector expected = before.getFrontDir() * c.forward;
        EXPECT_NEAR(step.x, expected.x, 1e-12);
        EXPECT_NEAR(step.y, expected.y, 1e-12);
        EXPECT_NEAR(step.z, expected.z, 1e-12);
    }
}

TEST(CameraMoveTest, DirectionsMatchTheKeysOnScreen) {
    // Left turns toward the camera's left, Up toward its top.
    Camera cam = placedCamera(), turned = placedCamera(), tilted = placedCamera();
    moveCamera(turned, CAMERA_TURN_LEFT, 1);
    moveCamera(tilted, CAMERA_TILT_UP, 1);
    EXPECT_LT(dot(turned.getFrontDir(), cam.getRightDir()), -0.05);
    EXPECT_GT(dot(tilted.getFrontDir(), cam.getUpDir()), 0.05);
}

TEST(CameraMoveTest, TiltStopsShortOfStraightUpAndDown) {
    Camera cam;
    cam.pitch = CAMERA_PITCH_LIMIT - 0.01;
    moveCamera(cam, CAMERA_TILT_UP, 1);
    EXPECT_EQ(cam.pitch, CAMERA_PITCH_LIMIT);
    moveCamera(cam, CAMERA_TILT_UP, 1);
    EXPECT_EQ(cam.pitch, CAMERA_PITCH_LIMIT);
    cam.pitch = -CAMERA_PITCH_LIMIT + 0.01;
    moveCamera(cam, CAMERA_TILT_DOWN, 1);
    EXPECT_EQ(cam.pitch, -CAMERA_PITCH_LIMIT);
    // Placed beyond the limit by the scene: never pushed further, nor
    // snapped back by a press that goes further.
    cam.pitch = 3.0;
    moveCamera(cam, CAMERA_TILT_UP, 1);
    EXPECT_EQ(cam.pitch, 3.0);
    moveCamera(cam, CAMERA_TILT_DOWN, 1);
    EXPECT_DOUBLE_EQ(cam.pitch, 3.0 - CAMERA_ANGLE_STEP);
}

TEST(SceneExtentTest, BoxAroundCameraAndNodesWithTheirScale) {
    Scene empty;
    EXPECT_EQ(sceneExtent(empty), 1);

    Scene s;
    s.add(new Camera);  // at the origin
    EXPECT_EQ(sceneExtent(s), 1);  // a single point
    Node* far = s.add(new Node);
    far->T.translate(Vector(10, 0, 0));
    // The camera at the origin and the cube from -1 to 1 around (10, 0, 0):
    // x from 0 to 11, y and z from -1 to 1.
    EXPECT_NEAR(sceneExtent(s), std::sqrt(11.0 * 11 + 4 + 4), 1e-12);
    Node* big = s.add(new Node);
    big->T.scale(5, 5, 5);
    EXPECT_NEAR(sceneExtent(s), std::sqrt(16.0 * 16 + 100 + 100), 1e-12);
}

// Parses `text` as a scene file and returns its camera's copy.
bool parseCamera(const std::string& text, Camera& out) {
    TempDir dir;
    std::string file = dir.write("scene.quorin", "GlobalSettings {\n    frameWidth 40\n    frameHeight 30\n}\n" + text);
    Scene s;
    testing::internal::CaptureStderr();
    bool ok = loadScene(s, file.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    if (!ok || !s.camera) return false;
    out = *s.camera;
    return true;
}

TEST(CameraDefinitionTest, ReadsBackToTheSameCamera) {
    Camera plain;  // every default, a pinhole
    Camera odd = placedCamera();
    odd.pos = Vector(0.1, -1e-7, 10.0 / 3);
    odd.yaw = 1.0 / 3;
    odd.pitch = -std::nextafter(0.22, 1.0);
    odd.roll = 1e-300;
    odd.aspectRatio = 16.0 / 9;
    odd.fov = 75.123456789012345;
    odd.fNumber = 2.8;
    odd.focalPlaneDist = 7.0 / 3;
    odd.samples = 9;
    odd.autofocus = false;
    odd.stereoSeparation = 0.1;
    odd.leftEyeMask = Color(0.3f, 0.6f, 1.0f / 3);
    odd.rightEyeMask = Color(0, 0.7f, 0.9f);
    strcpy(odd.name, "viewpoint");
    for (const Camera* cam : {&plain, &odd}) {
        std::string text = cameraDefinition(*cam);
        SCOPED_TRACE(text);
        Camera back;
        ASSERT_TRUE(parseCamera(text, back));
        EXPECT_STREQ(back.name, cam->name);
        EXPECT_EQ(back.pos.x, cam->pos.x);
        EXPECT_EQ(back.pos.y, cam->pos.y);
        EXPECT_EQ(back.pos.z, cam->pos.z);
        EXPECT_EQ(back.yaw, cam->yaw);
        EXPECT_EQ(back.pitch, cam->pitch);
        EXPECT_EQ(back.roll, cam->roll);
        EXPECT_EQ(back.aspectRatio, cam->aspectRatio);
        EXPECT_EQ(back.fov, cam->fov);
        EXPECT_EQ(back.fNumber, cam->fNumber);
        EXPECT_EQ(back.focalPlaneDist, cam->focalPlaneDist);
        EXPECT_EQ(back.samples, cam->samples);
        EXPECT_EQ(back.autofocus, cam->autofocus);
        EXPECT_EQ(back.stereoSeparation, cam->stereoSeparation);
        const Color* masks[2][2] = {{&back.leftEyeMask, &cam->leftEyeMask}, {&back.rightEyeMask, &cam->rightEyeMask}};
        for (auto& m : masks) {
            EXPECT_EQ(m[0]->r, m[1]->r);
            EXPECT_EQ(m[0]->g, m[1]->g);
            EXPECT_EQ(m[0]->b, m[1]->b);
        }
    }
}

TEST(CameraDefinitionTest, NamedAndUnnamedHeaders) {
    Camera cam;
    EXPECT_EQ(cameraDefinition(cam).rfind("Camera {\n", 0), 0u);
    strcpy(cam.name, "eye");
    std::string text = cameraDefinition(cam);
    EXPECT_EQ(text.rfind("Camera eye {\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
}

}  // namespace

namespace {

// Numbers are written the way a person would type them where that reads back
// exactly: whole numbers without an exponent, the pinhole fNumber as 1e+99.
TEST(CameraDefinitionTest, NumbersInTheirShortestForm) {
    Camera cam;
    cam.fov = 60;
    cam.pos = Vector(0, 2.5, -8);
    cam.pitch = 0.1;
    std::string text = cameraDefinition(cam);
    for (const char* line : {"    fov 60\n", "    pos (0, 2.5, -8)\n", "    pitch 0.1\n", "    fNumber 1e+99\n",
                             "    samples 35\n", "    leftEyeMask (1, 0, 0)\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
}

}  // namespace
