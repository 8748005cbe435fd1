/*
 * Keeps ownership of the elements in one list beside the plain-pointer views, and empties or
 * exchanges both together.
 */
#include "scene/scene.h"

#include <utility>

Scene::Scene() = default;
Scene::~Scene() = default;

void Scene::adopt(std::unique_ptr<SceneElement> element) { owned.push_back(std::move(element)); }

void Scene::clear() {
    geometries.clear();
    shaders.clear();
    nodes.clear();
    textures.clear();
    lights.clear();
    environment = nullptr;
    camera = nullptr;
    // Deletes the elements once the views are empty, so no view is left pointing at a deleted one.
    owned.clear();
    settings = GlobalSettings();
    files.clear();
    assets.clear();
}

void Scene::swap(Scene& other) {
    std::swap(geometries, other.geometries);
    std::swap(shaders, other.shaders);
    std::swap(nodes, other.nodes);
    std::swap(textures, other.textures);
    std::swap(lights, other.lights);
    std::swap(environment, other.environment);
    std::swap(camera, other.camera);
    std::swap(settings, other.settings);
    std::swap(files, other.files);
    std::swap(assets, other.assets);
    // Ownership moves along with the views; the elements stay in place, so pointers to them remain
    // valid.
    std::swap(owned, other.owned);
}
