// The scene description: scene elements and their property registry, the
// line-oriented scene file parser, the scene container and the global
// settings.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/image_cache.h"

#include "math/color.h"
#include "math/vector.h"

class Geometry;
class Shader;
class Texture;
class Node;
class Light;
class Environment;
class Camera;
class Scene;
class DirectionBuffer;

enum ElementType {
    ELEM_GEOMETRY = 0,
    ELEM_SHADER = 1,
    ELEM_NODE = 2,
    ELEM_TEXTURE = 3,
    ELEM_ENVIRONMENT = 4,
    ELEM_CAMERA = 5,
    ELEM_SETTINGS = 6,
    ELEM_LIGHT = 7,
};

// Text capacities of the scene description (characters, terminator excluded).
const int MAX_NAME_LENGTH = 63;
const int MAX_MESSAGE_LENGTH = 127;
const int MAX_PATH_LENGTH = 255;
const int MAX_LINE_LENGTH = 1023;

// The largest sample count a scene may ask for: camera lens samples per
// pixel, samples of one light (a RectLight's xSubd x ySubd) and glossy
// reflection samples. Far above what a picture needs, low enough that no
// single pixel can keep a frame busy for hours.
const int MAX_SAMPLE_COUNT = 10000;

class SceneParser;

// Base of everything a scene file defines. Elements do not parse text: they
// register typed properties with the parser, and get the lines of the rest
// through setProperty.
class SceneElement {
  public:
    char name[MAX_NAME_LENGTH + 1];

    SceneElement() { name[0] = 0; }
    virtual ~SceneElement() {}
    virtual ElementType getElementType() const = 0;
    virtual void registerProperties(SceneParser& parser) { (void)parser; }
    // Offered every property line whose name is not registered; returns true
    // when it recognised and consumed the property. May modify `value`.
    virtual bool setProperty(SceneParser& parser, const char* name, char* value) {
        (void)parser;
        (void)name;
        (void)value;
        return false;
    }
    virtual void beginFrame() {}
};

enum ValueType {
    INT_VALUE = 0,
    BOOL_VALUE = 1,
    FLOAT_VALUE = 2,
    DOUBLE_VALUE = 3,
    VECTOR_VALUE = 4,
    COLOR_VALUE = 5,
    DOUBLE3_VALUE = 6,
    SCENE_ELEMENT_VALUE = 7,
};

// One registered property: its name, its kind and where the value goes.
struct PropertyHolder {
    char name[MAX_NAME_LENGTH + 1];
    ValueType type;
    void* storage;
    double *s1, *s2, *s3;
    ElementType elementType;

    PropertyHolder(const char* name, ValueType type, void* storage);
    PropertyHolder(const char* name, ValueType type, double* s1, double* s2, double* s3);
};

// Scene-description error, thrown by value conversions, name lookups and
// setProperty code; caught only by the parse loop. Messages longer than the
// capacity are cut at 127 characters.
struct SyntaxError {
    char msg[MAX_MESSAGE_LENGTH + 1];

    SyntaxError();
    explicit SyntaxError(const char* msg1);
    SyntaxError(const char* msg1, const char* msg2);
};

// The registration and lookup interface handed to the elements.
class SceneParser {
  public:
    virtual ~SceneParser() {}
    virtual void addIntProp(const char* name, int* storage) = 0;
    virtual void addBoolProp(const char* name, bool* storage) = 0;
    virtual void addFloatProp(const char* name, float* storage) = 0;
    virtual void addDoubleProp(const char* name, double* storage) = 0;
    virtual void addColorProp(const char* name, Color* storage) = 0;
    virtual void addVectorProp(const char* name, Vector* storage) = 0;
    virtual void addDouble3Prop(const char* name, double* s1, double* s2, double* s3) = 0;
    virtual void addGeometryProp(const char* name, Geometry** storage) = 0;
    virtual void addShaderProp(const char* name, Shader** storage) = 0;
    virtual void addTextureProp(const char* name, Texture** storage) = 0;
    virtual void addNodeProp(const char* name, Node** storage) = 0;
    virtual void addLightProp(const char* name, Light** storage) = 0;
    virtual Shader* findShaderByName(const char* name) = 0;
    virtual Texture* findTextureByName(const char* name) = 0;
    virtual Geometry* findGeometryByName(const char* name) = 0;
    virtual Node* findNodeByName(const char* name) = 0;
    // Resolves a file name of the scene file (relative to the scene file's
    // directory; absolute names are used as they stand). On success `path`
    // (a buffer of at least MAX_PATH_LENGTH + 1 bytes) is overwritten with
    // the resolved name.
    virtual bool resolveFullPath(char* path) = 0;
    // The image of a file resolved by resolveFullPath, or null when it cannot
    // be loaded (the loader says why). The default loads the file on every
    // call; the scene parser loads each file once per scene and shares it.
    virtual std::shared_ptr<const Bitmap> loadImage(const char* path);
};

class DefaultSceneParser : public SceneParser {
  public:
    char sceneRootDir[MAX_PATH_LENGTH + 1];
    Scene* s;
    std::vector<PropertyHolder> props;
    SceneElement* curObj;
    int curLine;

    DefaultSceneParser();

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

  private:
    // Name lookups through a hash map per list, filled from the list as it
    // grows; the first element of a name stays the one found, as a scan from
    // the start of the list would find it.
    template <class T>
    struct NameIndex {
        std::unordered_map<std::string, T*> byName;
        size_t indexed = 0;  // list entries already in byName
        T* find(const std::vector<T*>& list, const char* name);
    };
    NameIndex<Geometry> geometryIndex;
    NameIndex<Shader> shaderIndex;
    NameIndex<Texture> textureIndex;
    NameIndex<Node> nodeIndex;
    NameIndex<Light> lightIndex;
    ImageCache images;

    const char* fileName;  // the scene file of the last parse, for messages
    int headerLine;        // line of the open definition's header

    void placeElement(SceneElement* element);
    bool parseHeader(std::vector<char*>& tokens);
    bool parseDefinitionLine(char* line, std::vector<char*>& tokens);
    bool checkFinishedElement();
    bool checkCamera(const Camera& camera);
    bool checkScene();
};

// Text helpers for setProperty implementations; all modify their argument.
// Reads three numbers; '(' ')' ',' count as blanks. Throws SyntaxError
// "Expected three double values" when fewer than three are found, and
// "Not a finite number: " for nan, inf or a number beyond the double range.
void get3Doubles(char* expression, double& d1, double& d2, double& d3);
// Reads one number like "%lf" after optional blanks and advances `text`
// past it; false when no number starts there. Throws SyntaxError "Not a
// finite number: " (with the number's text) for nan, inf or a number beyond
// the double range: scene files hold finite numbers only.
bool readFiniteDouble(const char*& text, double& result);
// Splits the first token off `s` into frontToken (capacity
// MAX_LINE_LENGTH + 1); false when there is none or nothing follows it.
bool getFrontToken(char* s, char* frontToken);
// Splits the last token off `s` into backToken (capacity MAX_LINE_LENGTH + 1);
// false when there is none or it is also the first.
bool getLastToken(char* s, char* backToken);
// Removes every blank and comma.
void stripPunctuation(char* s);

class GlobalSettings : public SceneElement {
  public:
    int frameWidth = 640;
    int frameHeight = 480;
    Color ambientLight = Color(0, 0, 0);
    bool wantAA = true;
    bool wantPrepass = true;
    double aaThresh = 0.22;
    int maxReflectionLevel = 3;
    int maxRefractionLevel = 3;
    int GLOSSINESS_SAMPLES = 35;
    int CHECK_SAMPLES = 8;
    float GLOSSY_THRESHOLD = 0.07f;
    bool dbg = false;

    ElementType getElementType() const override { return ELEM_SETTINGS; }
    void registerProperties(SceneParser& parser) override;
};

class NodeHierarchy;

class Scene {
  public:
    std::vector<Geometry*> geometries;
    std::vector<Shader*> shaders;
    std::vector<Node*> nodes;
    std::vector<Texture*> textures;
    std::vector<Light*> lights;
    Environment* environment = nullptr;
    Camera* camera = nullptr;
    GlobalSettings settings;
    // The files the last parse read or looked for: the scene file first,
    // then every file it names (images, meshes, height images) as resolved
    // against the scene directory, in the order they were named, found or
    // not. A failed parse lists those named up to the error.
    std::vector<std::string> files;
    // The bounding volume hierarchy over the nodes, built by beginFrame.
    std::unique_ptr<NodeHierarchy> nodeHierarchy;
    // Prepared by beginFrame with the hierarchy, one per light (same index):
    // what speeds up its shadow rays.
    struct LightShadows {
        const Light* light = nullptr;  // the light it was prepared for
        // For a light whose every sample is one fixed point: the direction
        // buffer around it.
        std::unique_ptr<DirectionBuffer> buffer;
        // For a light whose samples lie in a convex quadrilateral: its
        // corners in order around it.
        bool hasPatch = false;
        Vector patch[4];
    };
    std::vector<LightShadows> lightShadows;
    // The direction buffer around the camera, built by beginFrame after the
    // camera: for the rays that start there.
    std::unique_ptr<DirectionBuffer> cameraBuffer;
    // Set by beginFrame: whether anything may read the surface coordinates
    // of a hit (some texture exists).
    bool surfaceCoordinatesUsed = true;

    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    bool parseScene(const char* filename);
    void beginFrame();
    // Deletes every element and restores the default settings.
    void clear();
    // Exchanges everything with `other`: a scene parsed on the side replaces
    // this one without copying an element.
    void swap(Scene& other);

  private:
    // Elements replaced by a later camera or environment definition; kept
    // until the scene is destroyed.
    std::vector<SceneElement*> retired;
    friend class DefaultSceneParser;
};

extern Scene scene;
