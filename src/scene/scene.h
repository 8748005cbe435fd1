// The scene as read: every element a scene file defined, by family, with the
// global settings and the files the scene named. It is a description:
// rendering reads it and never changes what the file set (a frame is traced
// from what render/traceable_scene.h prepares out of it), and a reload
// replaces one description with another.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "io/asset_cache.h"
#include "scene/global_settings.h"
#include "scene/scene_element.h"

class Geometry;
class Shader;
class Texture;
class Node;
class Light;
class Environment;
class Camera;

class Scene {
  public:
    // Non-owning views of the elements by family, in definition order.
    std::vector<Geometry*> geometries;
    std::vector<Shader*> shaders;
    std::vector<Node*> nodes;
    std::vector<Texture*> textures;
    std::vector<Light*> lights;
    // The last definition of each; earlier ones stay owned by the scene.
    Environment* environment = nullptr;
    Camera* camera = nullptr;
    GlobalSettings settings;
    // The files the last parse read or looked for: the scene file first,
    // then every file it names (images, meshes, height images) as resolved
    // against the scene directory, in the order they were named, found or
    // not. A failed parse lists those named up to the error.
    std::vector<std::string> files;
    // What a read through an asset cache built from the files or took over
    // (catalog/element_classes.h), for the cache to keep once this scene is
    // the one shown; empty otherwise.
    AssetList assets;

    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Adds an element: the scene owns it from now on and lists it with its
    // family. Instantiated where the element's class is complete (the class
    // table, tools and tests).
    template <class T>
    T* add(T* element) {
        adopt(std::unique_ptr<SceneElement>(element));
        place(element);
        return element;
    }
    // Every element the scene owns, in the order they were added.
    const std::vector<std::unique_ptr<SceneElement>>& elements() const { return owned; }

    // Deletes every element and restores the default settings.
    void clear();
    // Exchanges everything with `other`: a scene parsed on the side replaces
    // this one without copying an element.
    void swap(Scene& other);

  private:
    void adopt(std::unique_ptr<SceneElement> element);
    void place(Geometry* geometry) { geometries.push_back(geometry); }
    void place(Shader* shader) { shaders.push_back(shader); }
    void place(Node* node) { nodes.push_back(node); }
    void place(Texture* texture) { textures.push_back(texture); }
    void place(Light* light) { lights.push_back(light); }
    void place(Environment* replacement) { environment = replacement; }
    void place(Camera* replacement) { camera = replacement; }

    std::vector<std::unique_ptr<SceneElement>> owned;
};
