// The base of everything a scene file defines, and what an element sees of
// the parser: typed property registration, lookups by name, file names and
// images. Elements do not parse text: they register typed properties with
// the parser and get the lines of the rest through setProperty.
#pragma once

#include <memory>

#include "io/asset_cache.h"
#include "io/image_cache.h"
#include "math/color.h"
#include "math/vector.h"

class Geometry;
class Shader;
class Texture;
class Node;
class Light;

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

// Where a definition stands in its scene file: the file and the line of its
// header, for the messages of the checks at its end.
struct DefinitionSite {
    const char* file;
    int line;
};

// Prints the error of an element's sample count beyond MAX_SAMPLE_COUNT
// ("Camera `cam': samples must be at most ..."); `what` names the count.
void reportTooManySamples(const DefinitionSite& site, const char* className, const char* name, const char* what,
                          long long count);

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
    // Completes what depends on several properties of the definition, once
    // it has closed and before it is checked (whatever order the lines
    // came in).
    virtual void finishDefinition() {}
    // Checks the element once its definition has closed; false after
    // printing an error on standard error (a warning is printed and true
    // returned).
    virtual bool checkDefinition(const DefinitionSite& site) const {
        (void)site;
        return true;
    }
    // Levels of layered shading one hit on this element recurses through
    // (0 for everything but layered shaders): the scene bounds it together
    // with the bounce limits, which share the stack.
    virtual int layeringDepth() const { return 0; }
    // Derives what the element computes from its properties before a frame
    // (inverse transforms, acceleration structures); the properties
    // themselves stay as the scene file set them.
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
    // Resolves the file name `value` of an image property and loads the
    // image through loadImage, which may share it with every other user of
    // the file. False when the file cannot be found (the caller prints its
    // own warning then); a file that is found but fails to load leaves
    // `bitmap` null, and loadImage reports it. The resolved name is built in
    // a buffer of its own, so a long value cannot overrun the caller's line.
    bool loadImageProperty(const char* value, std::shared_ptr<const Bitmap>& bitmap);
    // Called with every warning about a file the scene names that could not
    // be found, read or understood (after the warning is printed): a strict
    // parse fails on them.
    virtual void fileWarning() {}
    // Records a file an element read besides the ones it resolved (a mesh's
    // material libraries and images), so that a change to it is noticed.
    virtual void noteFile(const char* path) { (void)path; }
    // What the last read of the scene built from its files, for an element
    // to take over where its file and shaping properties are unchanged;
    // null when the read keeps nothing (a picture rendered into a file).
    virtual AssetReuse* assetReuse() { return nullptr; }
};
