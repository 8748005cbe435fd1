// Shared helpers of the shading tests: geometries, environments, shaders and
// textures that script or record what they are asked, colour comparisons,
// hit records, the fixture with a scene of its own and the frame traced from
// it, and a folder for image files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "catalog/element_classes.h"
#include "geometry/geometry.h"
#include "geometry/node.h"
#include "geometry/texture.h"
#include "io/bitmap.h"
#include "lights/lights.h"
#include "math/test_random_stream.h"
#include "render/traceable_scene.h"
#include "scene/scene.h"
#include "scene/scene_parser.h"
#include "shading/environments.h"
#include "shading/shaders.h"
#include "support/temp_dir.h"

namespace shadingtest {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The plane z = zWall, hit from either side at t > 0. Records the last ray it
// was asked about (in its object space, which is the world for an untouched
// node). With `transparent` it reports no hit at all.
class WallZ : public Geometry {
  public:
    explicit WallZ(double z, bool transparent = false) : zWall(z), transparent_(transparent) {}
    double zWall;
    int calls = 0;
    Ray lastRay;

    double intersect(Ray ray, IntersectionInfo* info) override {
        calls++;
        lastRay = ray;
        if (transparent_ || ray.dir.z == 0) return MISS_DIST;
        double t = (zWall - ray.start.z) / ray.dir.z;
        if (!(t > 1e-9)) return MISS_DIST;
        if (info) {
            info->p = ray.start + ray.dir * t;
            info->dist = t;
            info->norm = Vector(0, 0, 1);
            info->geometry = this;
            info->u = info->p.x;
            info->v = info->p.y;
        }
        return t;
    }
    std::string getName() const override { return "wall"; }

  private:
    bool transparent_;
};

// A geometry whose every distance is NaN.
class NaNGeometry : public Geometry {
  public:
    double intersect(Ray, IntersectionInfo*) override { return kNaN; }
    std::string getName() const override { return "nan"; }
};

// Environment with a scripted colour per call (the last one repeats), or the
// escaping direction as a colour when no script is given. Counts its calls,
// which with no node hit are exactly the rays traced.
class ScriptedEnvironment : public Environment {
  public:
    std::vector<Color> script;
    std::vector<Vector> dirs;
    int calls = 0;
    Color getEnvironment(const Vector& dir) override {
        calls++;
        dirs.push_back(dir);
        if (script.empty()) return Color(float(dir.x), float(dir.y), float(dir.z));
        size_t i = std::min(script.size(), size_t(calls)) - 1;
        return script[i];
    }
};

// Every scripted colour differs from the previous ones: the glossy average
// never settles.
class RisingEnvironment : public Environment {
  public:
    int calls = 0;
    Color getEnvironment(const Vector&) override {
        calls++;
        float v = float(calls);
        return Color(v, v, v);
    }
};

// What the ConstShaders and ConstTextures were asked, in order.
inline std::vector<std::string> callLog;

class ConstShader : public Shader {
  public:
    ConstShader(const char* tag, Color c) : tag_(tag) { color = c; }
    Color computeColor(Ray, IntersectionInfo&, SampleContext&) override {
        callLog.push_back(std::string("shader ") + tag_);
        return color;
    }

  private:
    std::string tag_;
};

class ConstTexture : public Texture {
  public:
    explicit ConstTexture(Color c) : c_(c) {}
    Color getColor(Ray, IntersectionInfo&) override {
        callLog.push_back("texture");
        return c_;
    }

  private:
    Color c_;
};

inline void expectColorNear(const Color& actual, const Color& expected, float tol, const std::string& what) {
    EXPECT_NEAR(actual.r, expected.r, tol) << what;
    EXPECT_NEAR(actual.g, expected.g, tol) << what;
    EXPECT_NEAR(actual.b, expected.b, tol) << what;
}

inline void expectColorEq(const Color& actual, const Color& expected, const std::string& what) {
    EXPECT_EQ(actual.r, expected.r) << what;
    EXPECT_EQ(actual.g, expected.g) << what;
    EXPECT_EQ(actual.b, expected.b) << what;
}

inline IntersectionInfo hitAt(const Vector& p, const Vector& norm) {
    IntersectionInfo info;
    info.p = p;
    info.norm = norm;
    info.dist = 1;
    info.geometry = nullptr;
    info.u = info.v = 0;
    return info;
}

inline Ray rayAlong(const Vector& dir) { return Ray(Vector(0, 0, 0) - dir * 10, normalized(dir)); }

// The draw that follows `n` draws of a fresh test stream. Restarts the test
// stream, which leaves testCtx without a frame.
inline int drawAfter(int n) {
    resetRandomSequence();
    for (int i = 0; i < n; i++) randomInt15();
    int next = randomInt15();
    resetRandomSequence();
    return next;
}

// Every test starts from an empty scene of its own with default settings, a
// fresh random sequence and testCtx on the frame traced from that scene, as
// the tracer hands it to the shaders. The frame reads the scene's lists and
// settings as they are when a shader asks; it has no node hierarchy until a
// test prepares it.
class ShadingSceneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetRandomSequence();
        testCtx.frame = &frame;
        callLog.clear();
    }
    void TearDown() override { testCtx.frame = nullptr; }

    template <class T>
    T* addGeometryNode(T* geometry, Shader* shader = nullptr) {
        scene.add(geometry);
        Node* node = scene.add(new Node);
        node->geometry = geometry;
        node->shader = shader;
        node->beginFrame();
        return geometry;
    }
    PointLight* addPointLight(const Vector& pos, Color col = Color(10000, 10000, 10000)) {
        PointLight* light = scene.add(new PointLight);
        light->pos = pos;
        light->col = col;
        return light;
    }
    template <class T>
    T* addShader(T* shader) {
        return scene.add(shader);
    }
    template <class T>
    T* addTexture(T* texture) {
        return scene.add(texture);
    }
    template <class T>
    T* setEnvironment(T* env) {
        return scene.add(env);
    }

    Scene scene;
    TraceableScene frame{scene};
};

// A temporary directory that serves as the scene folder of a parser, with
// BMP files written into it.
class ImageFolderTest : public ::testing::Test {
  protected:
    void SetUp() override { snprintf(parser.sceneRootDir, sizeof(parser.sceneRootDir), "%s/", dir.path.c_str()); }
    // Writes a w x h image whose pixel (x, y) is (x / 8, y / 8, 1) in 8-bit steps.
    void writeImage(const char* name, int w, int h) {
        Bitmap bmp;
        bmp.generateEmptyImage(w, h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) bmp.setPixel(x, y, Color(x * 32 / 255.0f, y * 32 / 255.0f, 1));
        ASSERT_TRUE(bmp.saveBMP(dir.file(name).c_str()));
    }
    // Calls setProperty with a writable copy of `text`; stdout and stderr are
    // captured into out and err.
    bool setProperty(SceneElement& element, const char* name, const char* text) {
        char value[MAX_LINE_LENGTH + 1];
        snprintf(value, sizeof(value), "%s", text);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool handled = element.setProperty(parser, name, value);
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
        return handled;
    }

    TempDir dir;
    std::string out, err;
    DefaultSceneParser parser{createElement};
};

}  // namespace shadingtest
