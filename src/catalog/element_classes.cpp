/*
 * Turns class keywords of a scene file into scene elements through a table of creator functions,
 * and drives the parser with it. loadScene passes createElement to the parser as a callback, then
 * completes the parsed scene with mesh material shaders. With a cache, it also leaves the assets
 * used in the scene.
 */
#include "catalog/element_classes.h"

#include <cstring>
#include <memory>

#include "catalog/mesh_materials.h"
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

namespace {

// Each instantiation has the same signature, so the table can hold plain function pointers; T must
// be default-constructible.
template <class T>
SceneElement* create(Scene& scene) {
    return scene.add(new T);
}

struct ElementClass {
    const char* keyword;
    SceneElement* (*make)(Scene& scene);
};

const ElementClass ELEMENT_CLASSES[] = {
    {"Plane", create<Plane>},
    {"Sphere", create<Sphere>},
    {"Cube", create<Cube>},
    {"Cylinder", create<Cylinder>},
    {"CsgUnion", create<CsgUnion>},
    {"CsgInter", create<CsgInter>},
    {"CsgDiff", create<CsgDiff>},
    {"Flat", create<Flat>},
    {"Phong", create<Phong>},
    {"Checker", create<Checker>},
    {"BitmapTexture", create<BitmapTexture>},
    {"Reflection", create<Reflection>},
    {"Refraction", create<Refraction>},
    {"Layered", create<Layered>},
    {"Fresnel", create<Fresnel>},
    {"Node", create<Node>},
    {"CubemapEnvironment", create<CubemapEnvironment>},
    {"SphericalEnvironment", create<SphericalEnvironment>},
    {"Camera", create<Camera>},
    {"Mesh", create<Mesh>},
    {"Heightfield", create<Heightfield>},
    {"WaterBumps", create<WaterBumps>},
    {"PointLight", create<PointLight>},
    {"RectLight", create<RectLight>},
    {"SphereLight", create<SphereLight>},
};

}  // namespace

SceneElement* createElement(const char* keyword, Scene& scene) {
    // The match is exact and case-sensitive: "sphere" does not find "Sphere".
    for (const ElementClass& cls : ELEMENT_CLASSES)
        if (strcmp(keyword, cls.keyword) == 0) return cls.make(scene);
    return nullptr;
}

bool loadScene(Scene& scene, const char* filename, bool strict, int maxFrameSize, const AssetCache* cache) {
    // Set before parsing, so a failed read still names the scene file; SceneReload copies this
    // list either way.
    scene.files.assign(1, filename);
    DefaultSceneParser parser(createElement);
    parser.strict = strict;
    parser.maxFrameSize = maxFrameSize;
    std::unique_ptr<AssetReuse> reuse;
    if (cache) reuse.reset(new AssetReuse(*cache));
    // A raw pointer, null without a cache; `reuse` keeps ownership and must last through the
    // parse.
    parser.reuse = reuse.get();
    if (!parser.parse(filename, &scene)) return false;
    // Needs the finished node list, with each node's geometry and shader already set.
    giveNodesTheirMaterials(scene);
    if (reuse) scene.assets = reuse->takeUsed();
    return true;
}
