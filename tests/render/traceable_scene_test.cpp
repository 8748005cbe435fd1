// The scene as traced: what preparing a frame does with the scene as read,
// and what it leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/element_classes.h"
#include "geometry/node.h"
#include "geometry/primitives.h"
#include "lights/lights.h"
#include "render/camera.h"
#include "render/traceable_scene.h"
#include "scene/scene.h"
#include "shading/shaders.h"
#include "shading/textures.h"
#include "support/temp_dir.h"

namespace {

bool parseText(const TempDir& dir, const std::string& text, Scene& sc, std::string& err) {
    std::string file = dir.write("scene.txt", text);
    testing::internal::CaptureStderr();
    bool ok = loadScene(sc, file.c_str());
    err = testing::internal::GetCapturedStderr();
    return ok;
}

// Hits record surface coordinates only when something may read them: a
// texture of the scene, or one a shader set up in code holds.
TEST(TraceableScene, SurfaceCoordinatesAreWantedWhenATextureExists) {
    struct Case {
        const char* what;
        const char* text;
        bool wanted;
    };
    const Case cases[] = {
        {"no texture", "Camera c {\n}\nSphere a {\n}\nFlat f {\n}\nNode n {\ngeometry a\nshader f\n}\n", false},
        {"a texture nobody names yet", "Camera c {\n}\nSphere a {\n}\nChecker t {\n}\nFlat f {\n}\n", true},
        {"a textured shader",
         "Camera c {\n}\nSphere a {\n}\nChecker t {\n}\nFlat f {\ntexture t\n}\nNode n {\ngeometry a\nshader "
         "f\n}\n",
         true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Scene sc;
        std::string err;
        ASSERT_TRUE(parseText(dir, c.text, sc, err)) << c.what << ": " << err;
        TraceableScene frame(sc);
        frame.prepare(64, 48);
        EXPECT_EQ(frame.wantsSurfaceCoordinates(), c.wanted) << c.what;
    }
    // A shader given a texture in code, outside the scene's list.
    TempDir dir;
    Scene sc;
    std::string err;
    ASSERT_TRUE(parseText(dir, cases[0].text, sc, err)) << err;
    Checker checker;
    sc.shaders[0]->texture = &checker;
    TraceableScene frame(sc);
    frame.prepare(64, 48);
    EXPECT_TRUE(frame.wantsSurfaceCoordinates());
    sc.shaders[0]->texture = nullptr;
}

std::vector<std::string> callLog;

struct LogLight : PointLight {
    void beginFrame() override { callLog.push_back("light " + std::string(name)); }
};
struct LogGeometry : Sphere {
    void beginFrame() override { callLog.push_back("geometry " + std::string(name)); }
};
struct LogTexture : Checker {
    void beginFrame() override { callLog.push_back("texture " + std::string(name)); }
};
struct LogShader : Flat {
    void beginFrame() override { callLog.push_back("shader " + std::string(name)); }
};
struct LogNode : Node {
    void beginFrame() override {
        Node::beginFrame();
        callLog.push_back("node " + std::string(name));
    }
};

template <class T>
T* named(Scene& sc, const char* name) {
    T* element = sc.add(new T);
    strcpy(element->name, name);
    return element;
}

// The elements prepare family by family; the camera focuses last, through
// nodes that are already prepared.
TEST(TraceableScene, PreparationOrder) {
    callLog.clear();
    Scene sc;
    // Added in an order different from the calls.
    Camera* camera = named<Camera>(sc, "c");
    camera->fNumber = 4;  // depth of field with autofocus
    LogNode* near = named<LogNode>(sc, "n1");
    named<LogNode>(sc, "n2");
    named<LogShader>(sc, "s");
    named<LogTexture>(sc, "t");
    LogGeometry* ball = named<LogGeometry>(sc, "g1");
    named<LogGeometry>(sc, "g2");
    named<LogLight>(sc, "l1");
    named<LogLight>(sc, "l2");
    ball->pos = Vector(0, 0, 0);
    ball->R = 1;
    near->geometry = ball;
    near->shader = sc.shaders[0];
    near->T.translate(Vector(0, 0, 10));

    TraceableScene frame(sc);
    testing::internal::CaptureStdout();
    frame.prepare(64, 48);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<std::string> expected = {"light l1",    "light l2", "geometry g1", "geometry g2",
                                               "texture t",   "shader s", "node n1",     "node n2"};
    EXPECT_EQ(callLog, expected);
    // The sphere moved to z = 10 by its node: its near side is 9 away.
    ASSERT_NE(frame.camera(), nullptr);
    EXPECT_DOUBLE_EQ(frame.camera()->focalPlaneDist, 9);
    EXPECT_EQ(out, "autofocus: setting camera focus to 9.0 units\n");
}

// The question asked between the steps of the preparation: after every
// element, and after the node hierarchy and the lights' aids; a false
// answer stops the preparation there, leaving no camera.
TEST(TraceableScene, PreparationStopsWhenAsked) {
    Scene sc;
    named<Camera>(sc, "c");
    named<LogNode>(sc, "n1");
    named<LogShader>(sc, "s");
    named<LogTexture>(sc, "t");
    named<LogGeometry>(sc, "g1");
    named<LogGeometry>(sc, "g2");
    named<LogLight>(sc, "l1");
    const std::vector<std::string> all = {"light l1", "geometry g1", "geometry g2", "texture t", "shader s",
                                          "node n1"};
    // Every element, the node hierarchy and the lights' aids.
    const int questions = static_cast<int>(all.size()) + 2;
    for (int stopAt = 1; stopAt <= questions + 1; stopAt++) {
        SCOPED_TRACE(stopAt);
        callLog.clear();
        TraceableScene frame(sc);
        int asked = 0;
        const bool done = frame.prepare(64, 48, [&]() { return ++asked != stopAt; });
        EXPECT_EQ(done, stopAt > questions);
        EXPECT_EQ(asked, std::min(stopAt, questions));
        const size_t prepared = std::min<size_t>(stopAt, all.size());
        EXPECT_EQ(callLog, std::vector<std::string>(all.begin(), all.begin() + prepared));
        EXPECT_EQ(frame.camera() != nullptr, done);
    }
    // A stopped frame prepared again is whole.
    TraceableScene frame(sc);
    EXPECT_FALSE(frame.prepare(64, 48, []() { return false; }));
    EXPECT_TRUE(frame.prepare(64, 48));
    EXPECT_NE(frame.camera(), nullptr);
}

// Rendering reads the scene: the frame's camera is a copy that takes the
// frame's size and focus, and the scene's camera keeps what the file said,
// so preparing again (after a camera move) starts from the scene's values.
TEST(TraceableScene, TheSceneStaysAsRead) {
    TempDir dir;
    Scene sc;
    std::string err;
    ASSERT_TRUE(parseText(dir,
                          "Camera {\nfNumber 2\nfocalPlaneDist 3\n}\nSphere s {\n}\nFlat f {\n}\n"
                          "Node n {\ngeometry s\nshader f\ntranslate (0, 0, 5)\n}\n",
                          sc, err))
        << err;
    TraceableScene frame(sc);
    testing::internal::CaptureStdout();
    frame.prepare(40, 30);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "autofocus: setting camera focus to 4.0 units\n");
    EXPECT_EQ(frame.camera()->focalPlaneDist, 4);
    EXPECT_EQ(sc.camera->focalPlaneDist, 3);
    EXPECT_NE(frame.camera(), sc.camera);

    // The scene's camera moves; the next preparation follows it.
    sc.camera->pos = Vector(0, 0, 2);
    testing::internal::CaptureStdout();
    frame.prepare(40, 30);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "autofocus: setting camera focus to 2.0 units\n");
    EXPECT_EQ(sc.camera->focalPlaneDist, 3);
    // The frame's size decides the camera's pixel steps.
    EXPECT_DOUBLE_EQ((frame.camera()->upRight - frame.camera()->upLeft).length() / 40, frame.camera()->dx.length());
}

// With the diagnostic on, every node a ray meets is reported in scene order,
// the hierarchy notwithstanding; without it nothing is printed.
TEST(TraceableScene, DiagnosticReportsEveryHit) {
    TempDir dir;
    Scene sc;
    std::string err;
    ASSERT_TRUE(parseText(dir,
                          "Camera {\n}\nSphere s {\n}\nFlat f {\n}\n"
                          "Node far {\ngeometry s\nshader f\ntranslate (0, 0, 10)\n}\n"
                          "Node near {\ngeometry s\nshader f\ntranslate (0, 0, 5)\n}\n",
                          sc, err))
        << err;
    TraceableScene frame(sc);
    frame.prepare(8, 8);
    const Ray ray(Vector(0, 0, 0), Vector(0, 0, 1));
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "diagnostic on" : "diagnostic off");
        frame.setDiagnostics(on);
        testing::internal::CaptureStderr();
        EXPECT_EQ(frame.closestIntersection(ray), 4);
        const std::string out = testing::internal::GetCapturedStderr();
        if (!on) {
            EXPECT_EQ(out, "");
            continue;
        }
        EXPECT_EQ(out,
                  "intersected at dist 9.000000 with Sphere at (0.00, 0.00, 0.00) R = 1.00\n"
                  "intersected at dist 4.000000 with Sphere at (0.00, 0.00, 0.00) R = 1.00\n");
    }
}

}  // namespace
