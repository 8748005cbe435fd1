// The scene file parser: reads a scene file line by line into the scene it
// is given, creating each element through the class table it is handed,
// converting property lines into the elements' fields, and checking each
// definition and the whole scene.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "io/image_cache.h"
#include "scene/scene.h"
#include "scene/scene_element.h"

// The frame size limit of scenes shown in the window (its pixel buffer).
const int DEFAULT_MAX_FRAME_SIZE = 1024;

// Creates the element of a class keyword and adds it to `scene`, or returns
// null for a keyword that names no class.
using ElementMaker = SceneElement* (*)(const char* keyword, Scene& scene);

class DefaultSceneParser : public SceneParser {
  public:
    char sceneRootDir[MAX_PATH_LENGTH + 1];
    Scene* s;
    std::vector<PropertyHolder> props;
    SceneElement* curObj;
    int curLine;

    // Without a class table the parser knows only "GlobalSettings" (tests
    // use it as a plain property registry).
    explicit DefaultSceneParser(ElementMaker makeElement = nullptr);

    // Reads `filename` into `ss` (which the caller gives empty); false after
    // printing the first error.
    bool parse(const char* filename, Scene* ss);
    SceneElement* newSceneElement(const char* className);
    void parseProperty(PropertyHolder& hold, char* line, std::vector<char*>& tokens);
    // The most recent registration of `name` in props, or null.
    PropertyHolder* findProperty(const char* name);

    void addIntProp(const char* name, int* storage) override;
    void addBoolProp(const char* name, bool* storage) override;
    void addFloatProp(const char* name, float* storage) override;
    void addDoubleProp(const char* name, double* storage) override;
    void addColorProp(const char* name, Color* storage) override;
    void addVectorProp(const char* name, Vector* storage) override;
    void addDouble3Prop(const char* name, double* s1, double* s2, double* s3) override;
    void addGeometryProp(const char* name, Geometry** storage) override;
    void addShaderProp(const char* name, Shader** storage) override;
    void addTextureProp(const char* name, Texture** storage) override;
    void addNodeProp(const char* name, Node** storage) override;
    void addLightProp(const char* name, Light** storage) override;
    Shader* findShaderByName(const char* name) override;
    Texture* findTextureByName(const char* name) override;
    Geometry* findGeometryByName(const char* name) override;
    Node* findNodeByName(const char* name) override;
    Light* findLightByName(const char* name);
    bool resolveFullPath(char* path) override;
    std::shared_ptr<const Bitmap> loadImage(const char* path) override;
    void fileWarning() override { fileWarnings++; }
    void noteFile(const char* path) override {
        if (s) s->files.push_back(path);
    }
    AssetReuse* assetReuse() override { return reuse; }
    // What the last read of the scene kept, or null: images, meshes and
    // heightfields of unchanged files are taken over from it.
    AssetReuse* reuse = nullptr;

    // A strict parse fails, after reading the whole file, when any warning
    // about a file of the scene was printed.
    bool strict = false;
    // The largest frameWidth and frameHeight accepted: the window's 1024
    // unless the scene is rendered into a file.
    int maxFrameSize = DEFAULT_MAX_FRAME_SIZE;

  private:
    // Name lookups through a hash map per family, filled as the elements are
    // defined; the first element of a name stays the one found, as a scan
    // from the start of the list would find it.
    template <class T>
    struct NameIndex {
        std::unordered_map<std::string, T*> byName;
        void add(const char* name, T* element) { byName.emplace(name, element); }
        T* find(const char* name) const {
            auto found = byName.find(name);
            return found == byName.end() ? nullptr : found->second;
        }
    };
    NameIndex<Geometry> geometryIndex;
    NameIndex<Shader> shaderIndex;
    NameIndex<Texture> textureIndex;
    NameIndex<Node> nodeIndex;
    NameIndex<Light> lightIndex;
    ImageCache images;

    ElementMaker makeElement;
    int fileWarnings = 0;  // warnings about the files of the last parse
    const char* fileName;  // the scene file of the last parse, for messages
    int headerLine;        // line of the open definition's header

    // Makes a freshly created element findable by its name.
    void indexElement(SceneElement* element);
    bool parseHeader(std::vector<char*>& tokens);
    bool parseDefinitionLine(char* line, std::vector<char*>& tokens);
    bool checkScene();
};
