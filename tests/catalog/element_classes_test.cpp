// The class table: every keyword makes its own class, and every registered
// property of every class, read from a scene line, lands in its own field.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "catalog/element_classes.h"
#include "geometry/csg.h"
#include "geometry/heightfield.h"
#include "geometry/mesh.h"
#include "geometry/node.h"
#include "geometry/primitives.h"
#include "lights/lights.h"
#include "render/camera.h"
#include "scene/scene_parser.h"
#include "shading/environments.h"
#include "shading/layered.h"
#include "shading/shaders.h"
#include "shading/textures.h"
#include "support/temp_dir.h"

namespace {

// Every keyword creates its own class and nothing else.
TEST(ElementClasses, KeywordTable) {
    // One row of expectations for a keyword. The class is stored as std::type_index because
    // std::type_info can't be copied, while the index can sit in an array and be compared with ==.
    struct KeywordCase {
        const char* keyword;
        std::type_index type;
        ElementType kind;
    };
    // The kind is spelled out in each row because it can't be told from the neighbours: Fresnel
    // and WaterBumps are textures, though they stand beside shaders, a camera and lights. Nothing
    // here compares the number of rows with the number of known keywords, so a new keyword is
    // covered once a row is added for it.
    const KeywordCase cases[] = {
        {"Plane", typeid(Plane), ELEM_GEOMETRY},
        {"Sphere", typeid(Sphere), ELEM_GEOMETRY},
        {"Cube", typeid(Cube), ELEM_GEOMETRY},
        {"Cylinder", typeid(Cylinder), ELEM_GEOMETRY},
        {"CsgUnion", typeid(CsgUnion), ELEM_GEOMETRY},
        {"CsgInter", typeid(CsgInter), ELEM_GEOMETRY},
        {"CsgDiff", typeid(CsgDiff), ELEM_GEOMETRY},
        {"Mesh", typeid(Mesh), ELEM_GEOMETRY},
        {"Heightfield", typeid(Heightfield), ELEM_GEOMETRY},
        {"Flat", typeid(Flat), ELEM_SHADER},
        {"Phong", typeid(Phong), ELEM_SHADER},
        {"Checker", typeid(Checker), ELEM_TEXTURE},
        {"BitmapTexture", typeid(BitmapTexture), ELEM_TEXTURE},
        {"Reflection", typeid(Reflection), ELEM_SHADER},
        {"Refraction", typeid(Refraction), ELEM_SHADER},
        {"Layered", typeid(Layered), ELEM_SHADER},
        {"Fresnel", typeid(Fresnel), ELEM_TEXTURE},
        {"Node", typeid(Node), ELEM_NODE},
        {"CubemapEnvironment", typeid(CubemapEnvironment), ELEM_ENVIRONMENT},
        {"SphericalEnvironment", typeid(SphericalEnvironment), ELEM_ENVIRONMENT},
        {"Camera", typeid(Camera), ELEM_CAMERA},
        {"WaterBumps", typeid(WaterBumps), ELEM_TEXTURE},
        {"PointLight", typeid(PointLight), ELEM_LIGHT},
        {"RectLight", typeid(RectLight), ELEM_LIGHT},
        {"SphereLight", typeid(SphereLight), ELEM_LIGHT},
    };
    // The scene is made anew in each pass, so the counts below speak of this one element. With a
    // shared scene the second row would already find two elements.
    for (const KeywordCase& c : cases) {
        SCOPED_TRACE(c.keyword);
        Scene sc;
        SceneElement* element = createElement(c.keyword, sc);
        // A fatal check, because the lines after it dereference the pointer. It ends the whole
        // test, not just this row.
        ASSERT_NE(element, nullptr);
        // typeid of the dereferenced pointer gives the dynamic class, so the match is exact: a
        // base class or a further derived class in its place would fail, where a dynamic_cast
        // would accept the derived one.
        EXPECT_EQ(std::type_index(typeid(*element)), c.type);
        // Checked apart from the C++ class, since the element reports its kind itself and could be
        // of the right class with the wrong kind.
        EXPECT_EQ(element->getElementType(), c.kind);
        // A new element has an empty name, not a null one: EXPECT_STREQ treats null and "" as
        // different.
        EXPECT_STREQ(element->name, "");
        // The new element is the scene's, listed with its family.
        ASSERT_EQ(sc.elements().size(), 1u);
        // The scene holds the owning pointer and createElement hands back a plain one to the same
        // object, so the caller must not delete it.
        EXPECT_EQ(sc.elements()[0].get(), element);
        // Adds up the places where the scene can list an element. The camera and the environment
        // are single pointers, so each adds 0 or 1. A Sphere gives 1 from geometries and 0 from
        // the rest; an element listed nowhere would give 0, and one listed in two families 2.
        const size_t listed = sc.geometries.size() + sc.shaders.size() + sc.textures.size() + sc.nodes.size() +
                              sc.lights.size() + (sc.camera ? 1 : 0) + (sc.environment ? 1 : 0);
        EXPECT_EQ(listed, 1u);
    }
    // One scene serves all the refused keywords, so a single check after the loop shows that none
    // of the calls left an element behind.
    Scene sc;
    // "camera" differs from the accepted "Camera" only in case, which pins down that keywords are
    // case-sensitive. "GlobalSettings" is refused here because the parser handles it, as checked
    // below.
    for (const char* unknown : {"GlobalSettings", "camera", "Scene", ""}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(createElement(unknown, sc), nullptr);
    }
    // A null result alone would not rule out an element that was added to the scene and then not
    // returned.
    EXPECT_TRUE(sc.elements().empty());
    // The parser takes "GlobalSettings" as the scene's own settings.
    DefaultSceneParser parser(createElement);
    // No file is parsed here, so the scene is attached by hand. This has to come before
    // newSceneElement, whose expected result is an address inside that scene.
    parser.s = &sc;
    // The settings are a member of the scene, not an entry in elements(), so the same block is
    // returned instead of a new object. The property test relies on this when it picks the element
    // to inspect.
    EXPECT_EQ(parser.newSceneElement("GlobalSettings"), &sc.settings);
}

// ---------------------------------------------------------------------------
// Properties: each one read from a scene line sets its own field, whatever
// the order the class registers them in. A typo in a registered name, a
// property bound to the wrong field or read as the wrong kind fails here.

template <class T>
const T& as(const SceneElement* element) {
    // The element must really be a T: for another class the pointer cast gives null, and the
    // result is dereferenced without a check. A row's keyword and the class in its lambda
    // therefore have to agree.
    return *dynamic_cast<const T*>(element);
}

// Exact comparison works because the rows use components that floats hold exactly, such as 0.5,
// 0.25, 0.75 and small whole numbers. A component like 0.1 would need an f suffix to match.
bool sameColor(const Color& c, float r, float g, float b) { return c.r == r && c.g == g && c.b == b; }
bool sameVector(const Vector& v, double x, double y, double z) { return v.x == x && v.y == y && v.z == z; }

// One property to try: the keyword opens a block, the line is pasted into it unchanged, and the
// predicate looks at the loaded result.
struct PropertyCase {
    const char* keyword;
    const char* line;
    // Whether the element (in `scene`, which holds Sphere g, Flat f and
    // Checker t defined before it) took the value.
    std::function<bool(const SceneElement*, const Scene&)> took;
};

std::vector<PropertyCase> propertyCases() {
    using E = const SceneElement*;
    using S = const Scene&;
    // Sibling properties get different values so that a mix-up shows: freqx0 to freqy1 are 1, 2, 3
    // and 4. Literals follow the field's precision: 1.33 has no exact binary form, so a float
    // holding it equals 1.33f but not the double 1.33. References are compared with index 0
    // because g, f and t are defined before the tested element; for a CsgUnion, geometries holds g
    // first and the union after it.
    return {
        {"GlobalSettings", "frameWidth 321", [](E e, S) { return as<GlobalSettings>(e).frameWidth == 321; }},
        {"GlobalSettings", "frameHeight 123", [](E e, S) { return as<GlobalSettings>(e).frameHeight == 123; }},
        {"GlobalSettings", "ambientLight (0.5, 0.25, 2)",
         [](E e, S) { return sameColor(as<GlobalSettings>(e).ambientLight, 0.5f, 0.25f, 2); }},
        {"GlobalSettings", "wantAA false", [](E e, S) { return !as<GlobalSettings>(e).wantAA; }},
        {"GlobalSettings", "wantPrepass 0", [](E e, S) { return !as<GlobalSettings>(e).wantPrepass; }},
        {"GlobalSettings", "aaThresh 0.5", [](E e, S) { return as<GlobalSettings>(e).aaThresh == 0.5; }},
        {"GlobalSettings", "maxReflectionLevel 7",
         [](E e, S) { return as<GlobalSettings>(e).maxReflectionLevel == 7; }},
        {"GlobalSettings", "maxRefractionLevel 9",
         [](E e, S) { return as<GlobalSettings>(e).maxRefractionLevel == 9; }},
        {"GlobalSettings", "GLOSSINESS_SAMPLES 11",
         [](E e, S) { return as<GlobalSettings>(e).GLOSSINESS_SAMPLES == 11; }},
        {"GlobalSettings", "CHECK_SAMPLES 13", [](E e, S) { return as<GlobalSettings>(e).CHECK_SAMPLES == 13; }},
        {"GlobalSettings", "GLOSSY_THRESHOLD 0.5",
         [](E e, S) { return as<GlobalSettings>(e).GLOSSY_THRESHOLD == 0.5f; }},
        {"GlobalSettings", "dbg true", [](E e, S) { return as<GlobalSettings>(e).dbg; }},

        {"Camera", "pos (1, 2, 3)", [](E e, S) { return sameVector(as<Camera>(e).pos, 1, 2, 3); }},
        {"Camera", "yaw 0.5", [](E e, S) { return as<Camera>(e).yaw == 0.5; }},
        {"Camera", "pitch 0.25", [](E e, S) { return as<Camera>(e).pitch == 0.25; }},
        {"Camera", "roll 0.125", [](E e, S) { return as<Camera>(e).roll == 0.125; }},
        {"Camera", "aspectRatio 1.5", [](E e, S) { return as<Camera>(e).aspectRatio == 1.5; }},
        {"Camera", "fov 33", [](E e, S) { return as<Camera>(e).fov == 33; }},
        {"Camera", "fNumber 2.8", [](E e, S) { return as<Camera>(e).fNumber == 2.8; }},
        {"Camera", "focalPlaneDist 12", [](E e, S) { return as<Camera>(e).focalPlaneDist == 12; }},
        {"Camera", "samples 7", [](E e, S) { return as<Camera>(e).samples == 7; }},
        {"Camera", "autofocus false", [](E e, S) { return !as<Camera>(e).autofocus; }},
        {"Camera", "stereoSeparation 0.3", [](E e, S) { return as<Camera>(e).stereoSeparation == 0.3; }},
        {"Camera", "leftEyeMask (0.5, 0, 0.25)",
         [](E e, S) { return sameColor(as<Camera>(e).leftEyeMask, 0.5f, 0, 0.25f); }},
        {"Camera", "rightEyeMask (0, 0.5, 0.75)",
         [](E e, S) { return sameColor(as<Camera>(e).rightEyeMask, 0, 0.5f, 0.75f); }},

        {"Plane", "y 2.5", [](E e, S) { return as<Plane>(e).y == 2.5; }},
        {"Plane", "size 4", [](E e, S) { return as<Plane>(e).size == 4; }},
        {"Plane", "bumps t", [](E e, S s) { return as<Plane>(e).bumps == s.textures.at(0); }},
        {"Sphere", "pos (1, 2, 3)", [](E e, S) { return sameVector(as<Sphere>(e).pos, 1, 2, 3); }},
        {"Sphere", "R 2.5", [](E e, S) { return as<Sphere>(e).R == 2.5; }},
        {"Cube", "pos (4, 5, 6)", [](E e, S) { return sameVector(as<Cube>(e).pos, 4, 5, 6); }},
        {"Cube", "side 3", [](E e, S) { return as<Cube>(e).side == 3; }},
        {"Cylinder", "pos (7, 8, 9)", [](E e, S) { return sameVector(as<Cylinder>(e).pos, 7, 8, 9); }},
        {"Cylinder", "h 5", [](E e, S) { return as<Cylinder>(e).h == 5; }},
        {"Cylinder", "R 0.5", [](E e, S) { return as<Cylinder>(e).R == 0.5; }},
        {"CsgUnion", "left g", [](E e, S s) { return as<CsgUnion>(e).left == s.geometries.at(0); }},
        {"CsgDiff", "right g", [](E e, S s) { return as<CsgDiff>(e).right == s.geometries.at(0); }},
        {"Mesh", "isSmooth false", [](E e, S) { return !as<Mesh>(e).isSmooth; }},
        {"Mesh", "bumpScaling 3", [](E e, S) { return as<Mesh>(e).bumpScaling == 3; }},
        {"Mesh", "useKDTree false", [](E e, S) { return !as<Mesh>(e).useKDTree; }},
        {"Mesh", "recenter true", [](E e, S) { return as<Mesh>(e).recenter; }},
        {"Heightfield", "scale 2.5", [](E e, S) { return as<Heightfield>(e).scale == 2.5f; }},
        {"Heightfield", "useOptimization false", [](E e, S) { return !as<Heightfield>(e).useOptimization; }},
        {"Node", "geometry g", [](E e, S s) { return as<Node>(e).geometry == s.geometries.at(0); }},
        {"Node", "shader f", [](E e, S s) { return as<Node>(e).shader == s.shaders.at(0); }},

        {"Flat", "color (0.5, 0.25, 1)", [](E e, S) { return sameColor(as<Flat>(e).color, 0.5f, 0.25f, 1); }},
        {"Flat", "texture t", [](E e, S s) { return as<Flat>(e).texture == s.textures.at(0); }},
        {"Phong", "color (1, 0.5, 0)", [](E e, S) { return sameColor(as<Phong>(e).color, 1, 0.5f, 0); }},
        {"Phong", "texture t", [](E e, S s) { return as<Phong>(e).texture == s.textures.at(0); }},
        {"Phong", "exponent 7", [](E e, S) { return as<Phong>(e).exponent == 7; }},
        {"Phong", "specularMultiplier 0.5", [](E e, S) { return as<Phong>(e).specularMultiplier == 0.5f; }},
        {"Reflection", "color (0.5, 0.5, 0.5)",
         [](E e, S) { return sameColor(as<Reflection>(e).color, 0.5f, 0.5f, 0.5f); }},
        {"Refraction", "ior 1.5", [](E e, S) { return as<Refraction>(e).ior == 1.5f; }},
        {"Refraction", "texture t", [](E e, S s) { return as<Refraction>(e).texture == s.textures.at(0); }},
        {"Layered", "color (0.25, 0.5, 1)", [](E e, S) { return sameColor(as<Layered>(e).color, 0.25f, 0.5f, 1); }},

        {"Checker", "col1 (0.5, 0, 0)", [](E e, S) { return sameColor(as<Checker>(e).col1, 0.5f, 0, 0); }},
        {"Checker", "col2 (0, 0.5, 0)", [](E e, S) { return sameColor(as<Checker>(e).col2, 0, 0.5f, 0); }},
        {"Checker", "size 0.25", [](E e, S) { return as<Checker>(e).size == 0.25; }},
        {"Fresnel", "ior 1.33", [](E e, S) { return as<Fresnel>(e).ior == 1.33f; }},
        {"WaterBumps", "freqx0 1", [](E e, S) { return as<WaterBumps>(e).freqx0 == 1; }},
        {"WaterBumps", "freqy0 2", [](E e, S) { return as<WaterBumps>(e).freqy0 == 2; }},
        {"WaterBumps", "freqx1 3", [](E e, S) { return as<WaterBumps>(e).freqx1 == 3; }},
        {"WaterBumps", "freqy1 4", [](E e, S) { return as<WaterBumps>(e).freqy1 == 4; }},
        {"WaterBumps", "scale0 0.5", [](E e, S) { return as<WaterBumps>(e).scale0 == 0.5f; }},
        {"WaterBumps", "scale1 0.25", [](E e, S) { return as<WaterBumps>(e).scale1 == 0.25f; }},

        {"PointLight", "color (1, 2, 3)", [](E e, S) { return sameColor(as<PointLight>(e).col, 1, 2, 3); }},
        {"PointLight", "pos (4, 5, 6)", [](E e, S) { return sameVector(as<PointLight>(e).pos, 4, 5, 6); }},
        {"RectLight", "color (7, 8, 9)", [](E e, S) { return sameColor(as<RectLight>(e).col, 7, 8, 9); }},
        {"RectLight", "width 2", [](E e, S) { return as<RectLight>(e).width == 2; }},
        {"RectLight", "height 3", [](E e, S) { return as<RectLight>(e).height == 3; }},
        {"SphereLight", "color (1, 1, 2)", [](E e, S) { return sameColor(as<SphereLight>(e).col, 1, 1, 2); }},
        {"SphereLight", "radius 1.5", [](E e, S) { return as<SphereLight>(e).radius == 1.5f; }},
        {"SphereLight", "pos (1, 0, 2)", [](E e, S) { return sameVector(as<SphereLight>(e).pos, 1, 0, 2); }},
        {"SphereLight", "samples 4", [](E e, S) { return as<SphereLight>(e).samples == 4; }},
    };
}

// Each row is written out as a small scene file and loaded through loadScene, so name lookup,
// value parsing and the binding to the field are tested together. The non-fatal checks let the
// remaining rows run after one fails.
TEST(ElementClasses, EveryPropertySetsItsOwnField) {
    for (const PropertyCase& c : propertyCases()) {
        // All rows fail at the same source lines, so the trace is what tells them apart. The
        // std::string starts the chain because two plain C strings can't be joined with +.
        SCOPED_TRACE(std::string(c.keyword) + ": " + c.line);
        // The element is the last definition of a scene that names what the
        // references point to; a settings block is the scene's own.
        TempDir dir;
        // For the row Sphere with "R 2.5" the text ends in a block "Sphere e" holding just that
        // line. The referenced elements come first, so their names are already defined when e is
        // read. In the Camera rows this makes a second camera, and the later one is inspected.
        const std::string text = std::string("Camera {\n}\nSphere g {\n}\nFlat f {\n}\nChecker t {\n}\n") +
                                 c.keyword + " e {\n" + c.line + "\n}\n";
        // A new scene for each row keeps index 0 pointing at g, f and t, and keeps a setting
        // changed by one row from reaching the next.
        Scene sc;
        // Capturing has to start before the load and be ended by GetCapturedStderr before the next
        // row, since gtest allows one stderr capture at a time.
        testing::internal::CaptureStderr();
        // The path string returned by write is a temporary that lives until the end of this
        // statement, so its c_str() stays valid throughout the load.
        const bool ok = loadScene(sc, dir.write("scene.txt", text).c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        // A definition may fail its own end-of-definition check (a node
        // without a shader); the value is read before that.
        (void)ok;
        // With the load result ignored, the two message checks and the predicate decide the row.
        // They match the wording of the messages, so a change to that wording has to be made here
        // as well.
        EXPECT_EQ(err.find("isn't recognized"), std::string::npos) << err;
        EXPECT_EQ(err.find("Error: Invalid"), std::string::npos) << err;
        // A settings block adds nothing to elements(), so for those rows back() would be the
        // Checker t. For the other rows the last entry is e.
        const SceneElement* element =
            std::string(c.keyword) == "GlobalSettings" ? &sc.settings : sc.elements().back().get();
        ASSERT_NE(element, nullptr);
        // The captured messages are printed on failure, since they may explain why the value never
        // reached the field.
        EXPECT_TRUE(c.took(element, sc)) << err;
    }
}

}  // namespace
