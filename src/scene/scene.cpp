// The scene description: the property registry with its value conversions,
// the scene file parser, the scene container and the global settings.
#include "scene/scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "geometry/csg.h"
#include "geometry/geometry.h"
#include "geometry/heightfield.h"
#include "geometry/direction_buffer.h"
#include "geometry/mesh.h"
#include "geometry/node.h"
#include "geometry/node_hierarchy.h"
#include "geometry/primitives.h"
#include "io/utilities.h"
#include "lights/lights.h"
#include "math/matrix.h"
#include "render/camera.h"
#include "shading/shading.h"

Scene scene;

// ---------------------------------------------------------------------------
// Every message of the parser and the settings checks, in one place.
// Messages printed by the parse loop go to standard error.
namespace {

// Thrown as SyntaxError by value conversions and name lookups.
const char ERR_INVALID_INT[] = "Invalid integer";
const char ERR_INVALID_FLOAT[] = "Invalid float";
const char ERR_INVALID_DOUBLE[] = "Invalid double";
const char ERR_INVALID_VECTOR[] = "Invalid vector";
const char ERR_INVALID_COLOR[] = "Invalid color";
const char ERR_INVALID_DOUBLE3[] = "Invalid double-triplet";
const char ERR_THREE_DOUBLES[] = "Expected three double values";
const char ERR_NO_SHADER[] = "No such shader: ";
const char ERR_NO_GEOMETRY[] = "No such geometry: ";
const char ERR_NO_TEXTURE[] = "No such texture: ";
const char ERR_NO_NODE[] = "No such node: ";
const char ERR_NO_LIGHT[] = "No such light: ";
const char ERR_NOT_FINITE[] = "Not a finite number: ";

// Printed by the parse loop.
const char MSG_CANNOT_OPEN[] = "Cannot open scene file `%s'!\n";
const char MSG_SCENE_NOT_REGULAR[] = "Cannot open scene file `%s': not a regular file!\n";
const char MSG_ROOT_DIR_TOO_LONG[] = "%s: Error: the directory of the scene file is longer than 255 characters\n";
const char MSG_EXCESS_BRACE[] = "Excess `}' on line %d\n";
const char MSG_UNEXPECTED_TOKEN[] = "Unexpected token `%s' on line %d\n";
const char MSG_SINGLETON_NO_BRACE[] = "A singleton object definition should end with a `{' (on line %d)\n";
const char MSG_OBJECT_NO_BRACE[] = "A object definition should end with a `{' (on line %d)\n";
const char MSG_UNEXPECTED_CONTENT[] = "Unexpected content no line %d!\n";
const char MSG_NAME_TOO_LONG[] = "Object name too long (at most 63 characters) on line %d\n";
const char MSG_UNKNOWN_CLASS[] = "Unknown object class `%s' on line %d\n";
const char MSG_UNEXPECTED_IN_DEFINITION[] = "Unexpected token in object definition on line %d: `%s'\n";
const char MSG_PROPERTY_ERROR[] = "%s:%d: Error: %s\n";
const char MSG_UNRECOGNIZED_PROPERTY[] = "%s:%d: Warning: the property `%s' isn't recognized!\n";
const char MSG_SET_PROPERTY_ERROR[] = "Syntax error on line %d: %s\n";
const char MSG_UNFINISHED_AT_EOF[] = "Unfinished object definition at EOF!\n";
const char MSG_NODE_NO_GEOMETRY[] = "%s:%d: Error: node `%s' has no geometry\n";
const char MSG_NODE_NO_SHADER[] = "%s:%d: Error: node `%s' has no shader\n";
const char MSG_CSG_OPERANDS[] = "%s:%d: Error: CSG element `%s' %s\n";
const char MSG_SPHERE_LIGHT_NO_SAMPLES[] = "%s:%d: Warning: SphereLight `%s' has no samples and gives no light\n";
const char MSG_PATH_TOO_LONG[] = "%s:%d: Warning: the file name `%s%s' is longer than 255 characters\n";
const char MSG_FILE_NOT_REGULAR[] = "%s:%d: Warning: `%s' is not a regular file\n";
const char MSG_IMAGE_NOT_LOADED[] = "%s:%d: Warning: the image `%s' could not be loaded\n";
const char MSG_NODE_SINGULAR[] = "%s:%d: Error: node `%s' has a singular transform (a scale of 0)\n";
const char MSG_CHECKER_SIZE_ZERO[] = "%s:%d: Error: Checker `%s' has size 0\n";
const char MSG_CAMERA_FNUMBER[] = "%s:%d: Error: Camera `%s' has fNumber %g; it must be positive\n";
const char MSG_CAMERA_NO_FOCUS[] =
    "%s:%d: Error: Camera `%s' has depth of field with autofocus off but no positive focalPlaneDist\n";
const char MSG_ELEMENT_SAMPLES[] = "%s:%d: Error: %s `%s': %s must be at most %d, got %lld\n";

// Checks of the whole scene after the file was read.
const char MSG_FRAME_WIDTH_RANGE[] = "%s: Error: frameWidth must be between 1 and 1024, got %d\n";
const char MSG_FRAME_HEIGHT_RANGE[] = "%s: Error: frameHeight must be between 1 and 1024, got %d\n";
const char MSG_NO_CAMERA[] = "%s: Error: the scene has no camera\n";
const char MSG_DEPTH_LIMIT[] = "%s: Error: %s must be at most 1000, got %d\n";
const char MSG_SETTINGS_SAMPLES[] = "%s: Error: %s must be at most %d, got %d\n";
const char MSG_LAYERING_TOO_DEEP_FOR_BOUNCES[] =
    "%s: Error: Layered shaders nested %d deep with %d bounces (maxReflectionLevel + maxRefractionLevel) could "
    "overflow the stack; at most %d levels for these limits\n";

// The framebuffer holds at most this many pixels in each direction.
const int MAX_FRAME_SIZE = 1024;
// Every bounce of a ray is one more level of recursion on the stack; two
// facing mirrors reach the limit on every pixel. A thousand levels of each
// kind stay far inside the stack of the main thread.
const int MAX_BOUNCE_LIMIT = 1000;
// Every bounce of a ray recurses through the shaders of the surface it hits,
// a layered shader one call per level of nesting. Measured in the Release
// build, a bounce takes about as much stack as five levels of layering
// (some 190 bytes each); this many such levels in one ray's recursion stay
// within 6 MiB.
const long long MAX_RECURSION_LEVELS = 32000;
const int STACK_LEVELS_PER_BOUNCE = 5;
// A camera fNumber of this value or more is a pinhole: no depth of field.
const double NO_DEPTH_OF_FIELD = 1e99;

// ---------------------------------------------------------------------------
// Class keywords of the scene file.

template <class T>
SceneElement* create() {
    return new T;
}

struct ElementClass {
    const char* keyword;
    SceneElement* (*make)();  // null: the class is not available yet
};

// "GlobalSettings" is handled by newSceneElement: it reuses the scene's own
// settings object instead of creating one.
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

// ---------------------------------------------------------------------------
// Number reading. Each reader skips leading blanks, reads one number like the
// matching scanf conversion and returns false when no number starts there.
// strtod/strtof are used instead of scanf because their behaviour on
// out-of-range input is defined (they saturate). Scene files hold finite
// numbers only: nan, inf and numbers beyond the range of the target type
// throw SyntaxError naming the number.

[[noreturn]] void throwNotFinite(const char* start, const char* end) {
    while (isBlank(*start)) start++;
    char number[48];
    size_t len = std::min(static_cast<size_t>(end - start), sizeof(number) - 1);
    memcpy(number, start, len);
    number[len] = 0;
    throw SyntaxError(ERR_NOT_FINITE, number);
}

bool readDouble(const char*& text, double& result) {
    char* end = nullptr;
    double value = strtod(text, &end);
    if (end == text) return false;
    if (!std::isfinite(value)) throwNotFinite(text, end);
    result = value;
    text = end;
    return true;
}

bool readFloat(const char*& text, float& result) {
    char* end = nullptr;
    float value = strtof(text, &end);
    if (end == text) return false;
    if (!std::isfinite(value)) throwNotFinite(text, end);
    result = value;
    text = end;
    return true;
}

// Reads three whitespace-separated doubles; nothing is written unless all
// three were read.
bool read3Doubles(const char* text, double& d1, double& d2, double& d3) {
    double a, b, c;
    if (!readDouble(text, a) || !readDouble(text, b) || !readDouble(text, c)) return false;
    d1 = a;
    d2 = b;
    d3 = c;
    return true;
}

bool read3Floats(const char* text, float& f1, float& f2, float& f3) {
    float a, b, c;
    if (!readFloat(text, a) || !readFloat(text, b) || !readFloat(text, c)) return false;
    f1 = a;
    f2 = b;
    f3 = c;
    return true;
}

// Grouping characters of three-number values count as blanks.
void blankOutGrouping(char* s) {
    for (; *s; s++)
        if (*s == '(' || *s == ')' || *s == ',') *s = ' ';
}

// Cuts `line` at the first "//" or "#", whichever comes first; true when
// there was a comment.
bool cutComment(char* line) {
    char* slashes = strstr(line, "//");
    char* hash = strchr(line, '#');
    char* cut = slashes;
    if (!cut || (hash && hash < cut)) cut = hash;
    if (cut) *cut = 0;
    return cut != nullptr;
}

// Removes blanks from both ends; returns the start of the trimmed text.
char* trim(char* line) {
    while (isBlank(*line)) line++;
    size_t len = strlen(line);
    while (len > 0 && isBlank(line[len - 1])) line[--len] = 0;
    return line;
}

// Splits `s` in place at blanks into the maximal runs of other characters.
void tokenize(char* s, std::vector<char*>& tokens) {
    tokens.clear();
    while (*s) {
        while (isBlank(*s)) *s++ = 0;
        if (!*s) break;
        tokens.push_back(s);
        while (*s && !isBlank(*s)) s++;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// SyntaxError

// Copies as much of src as fits behind the len characters already in dst (a
// buffer of `capacity` bytes). A cut never splits a UTF-8 sequence, so the
// message stays printable.
static void appendCut(char* dst, size_t capacity, const char* src) {
    size_t len = strlen(dst);
    size_t room = capacity - 1 - len;
    size_t n = strlen(src);
    if (n > room) {
        n = room;
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) n--;
    }
    memcpy(dst + len, src, n);
    dst[len + n] = 0;
}

SyntaxError::SyntaxError() { msg[0] = 0; }

SyntaxError::SyntaxError(const char* msg1) {
    msg[0] = 0;
    appendCut(msg, sizeof(msg), msg1);
}

SyntaxError::SyntaxError(const char* msg1, const char* msg2) {
    msg[0] = 0;
    appendCut(msg, sizeof(msg), msg1);
    appendCut(msg, sizeof(msg), msg2);
}

// ---------------------------------------------------------------------------
// PropertyHolder

PropertyHolder::PropertyHolder(const char* name_, ValueType type_, void* storage_)
    : type(type_), storage(storage_), s1(nullptr), s2(nullptr), s3(nullptr), elementType(ELEM_GEOMETRY) {
    copyString(name, sizeof(name), name_);
}

PropertyHolder::PropertyHolder(const char* name_, ValueType type_, double* s1_, double* s2_, double* s3_)
    : type(type_), storage(nullptr), s1(s1_), s2(s2_), s3(s3_), elementType(ELEM_GEOMETRY) {
    copyString(name, sizeof(name), name_);
}

// ---------------------------------------------------------------------------
// DefaultSceneParser: registration and lookup

DefaultSceneParser::DefaultSceneParser() : s(nullptr), curObj(nullptr), curLine(0), fileName(""), headerLine(0) {
    sceneRootDir[0] = 0;
}

void DefaultSceneParser::addIntProp(const char* name, int* storage) { props.emplace_back(name, INT_VALUE, storage); }

void DefaultSceneParser::addBoolProp(const char* name, bool* storage) { props.emplace_back(name, BOOL_VALUE, storage); }

void DefaultSceneParser::addFloatProp(const char* name, float* storage) {
    props.emplace_back(name, FLOAT_VALUE, storage);
}

void DefaultSceneParser::addDoubleProp(const char* name, double* storage) {
    props.emplace_back(name, DOUBLE_VALUE, static_cast<void*>(storage));
}

void DefaultSceneParser::addColorProp(const char* name, Color* storage) {
    props.emplace_back(name, COLOR_VALUE, storage);
}

void DefaultSceneParser::addVectorProp(const char* name, Vector* storage) {
    props.emplace_back(name, VECTOR_VALUE, storage);
}

void DefaultSceneParser::addDouble3Prop(const char* name, double* s1, double* s2, double* s3) {
    props.emplace_back(name, DOUBLE3_VALUE, s1, s2, s3);
}

static PropertyHolder elementProperty(const char* name, void* storage, ElementType kind) {
    PropertyHolder hold(name, SCENE_ELEMENT_VALUE, storage);
    hold.elementType = kind;
    return hold;
}

void DefaultSceneParser::addGeometryProp(const char* name, Geometry** storage) {
    props.push_back(elementProperty(name, storage, ELEM_GEOMETRY));
}

void DefaultSceneParser::addShaderProp(const char* name, Shader** storage) {
    props.push_back(elementProperty(name, storage, ELEM_SHADER));
}

void DefaultSceneParser::addTextureProp(const char* name, Texture** storage) {
    props.push_back(elementProperty(name, storage, ELEM_TEXTURE));
}

void DefaultSceneParser::addNodeProp(const char* name, Node** storage) {
    props.push_back(elementProperty(name, storage, ELEM_NODE));
}

void DefaultSceneParser::addLightProp(const char* name, Light** storage) {
    props.push_back(elementProperty(name, storage, ELEM_LIGHT));
}

PropertyHolder* DefaultSceneParser::findProperty(const char* name) {
    // From the end: the most recent registration of a name wins.
    for (size_t i = props.size(); i > 0; i--)
        if (strcmp(props[i - 1].name, name) == 0) return &props[i - 1];
    return nullptr;
}

template <class T>
T* DefaultSceneParser::NameIndex<T>::find(const std::vector<T*>& list, const char* name) {
    // Lists only grow while a scene is read; one that shrank is indexed anew.
    if (list.size() < indexed) {
        byName.clear();
        indexed = 0;
    }
    // emplace keeps an existing entry: the earliest element of a name wins.
    for (; indexed < list.size(); indexed++) byName.emplace(list[indexed]->name, list[indexed]);
    auto found = byName.find(name);
    return found == byName.end() ? nullptr : found->second;
}

Shader* DefaultSceneParser::findShaderByName(const char* name) {
    if (Shader* shader = shaderIndex.find(s->shaders, name)) return shader;
    throw SyntaxError(ERR_NO_SHADER, name);
}

Texture* DefaultSceneParser::findTextureByName(const char* name) {
    if (Texture* texture = textureIndex.find(s->textures, name)) return texture;
    throw SyntaxError(ERR_NO_TEXTURE, name);
}

Geometry* DefaultSceneParser::findGeometryByName(const char* name) {
    if (Geometry* geometry = geometryIndex.find(s->geometries, name)) return geometry;
    throw SyntaxError(ERR_NO_GEOMETRY, name);
}

Node* DefaultSceneParser::findNodeByName(const char* name) {
    if (Node* node = nodeIndex.find(s->nodes, name)) return node;
    throw SyntaxError(ERR_NO_NODE, name);
}

Light* DefaultSceneParser::findLightByName(const char* name) {
    if (Light* light = lightIndex.find(s->lights, name)) return light;
    throw SyntaxError(ERR_NO_LIGHT, name);
}

// ---------------------------------------------------------------------------
// Value conversion

void DefaultSceneParser::parseProperty(PropertyHolder& hold, char* line, std::vector<char*>& tokens) {
    const char* value = tokens[1];
    // The three-number kinds read everything after the property name.
    char* rest = line + strlen(tokens[0]);
    SceneParser& parser = *this;
    switch (hold.type) {
        case INT_VALUE: {
            int result;
            if (!readInt(value, result)) throw SyntaxError(ERR_INVALID_INT);
            *static_cast<int*>(hold.storage) = result;
            break;
        }
        case BOOL_VALUE:
            *static_cast<bool*>(hold.storage) = !(strcmp(value, "false") == 0 || strcmp(value, "0") == 0);
            break;
        case FLOAT_VALUE: {
            float result;
            if (!readFloat(value, result)) throw SyntaxError(ERR_INVALID_FLOAT);
            *static_cast<float*>(hold.storage) = result;
            break;
        }
        case DOUBLE_VALUE: {
            double result;
            if (!readDouble(value, result)) throw SyntaxError(ERR_INVALID_DOUBLE);
            *static_cast<double*>(hold.storage) = result;
            break;
        }
        case VECTOR_VALUE: {
            Vector* v = static_cast<Vector*>(hold.storage);
            blankOutGrouping(rest);
            if (!read3Doubles(rest, v->x, v->y, v->z)) throw SyntaxError(ERR_INVALID_VECTOR);
            break;
        }
        case COLOR_VALUE: {
            Color* c = static_cast<Color*>(hold.storage);
            blankOutGrouping(rest);
            if (!read3Floats(rest, c->r, c->g, c->b)) throw SyntaxError(ERR_INVALID_COLOR);
            break;
        }
        case DOUBLE3_VALUE:
            blankOutGrouping(rest);
            if (!read3Doubles(rest, *hold.s1, *hold.s2, *hold.s3)) throw SyntaxError(ERR_INVALID_DOUBLE3);
            break;
        case SCENE_ELEMENT_VALUE:
            switch (hold.elementType) {
                case ELEM_GEOMETRY:
                    *static_cast<Geometry**>(hold.storage) = parser.findGeometryByName(value);
                    break;
                case ELEM_SHADER:
                    *static_cast<Shader**>(hold.storage) = parser.findShaderByName(value);
                    break;
                case ELEM_NODE:
                    *static_cast<Node**>(hold.storage) = parser.findNodeByName(value);
                    break;
                case ELEM_TEXTURE:
                    *static_cast<Texture**>(hold.storage) = parser.findTextureByName(value);
                    break;
                case ELEM_LIGHT:
                    *static_cast<Light**>(hold.storage) = findLightByName(value);
                    break;
                default:
                    // No add operation registers references to other kinds.
                    break;
            }
            break;
    }
}

// ---------------------------------------------------------------------------
// Elements and file names

SceneElement* DefaultSceneParser::newSceneElement(const char* className) {
    if (strcmp(className, "GlobalSettings") == 0) return &s->settings;
    for (const ElementClass& cls : ELEMENT_CLASSES)
        if (strcmp(className, cls.keyword) == 0) return cls.make ? cls.make() : nullptr;
    return nullptr;
}

bool DefaultSceneParser::resolveFullPath(char* path) {
    char candidate[MAX_PATH_LENGTH + 1];
    // An absolute name could never be found behind the scene directory, so
    // it is used as it stands.
    const char* dir = path[0] == '/' ? "" : sceneRootDir;
    if (strlen(dir) + strlen(path) > static_cast<size_t>(MAX_PATH_LENGTH)) {
        fprintf(stderr, MSG_PATH_TOO_LONG, fileName, curLine, dir, path);
        return false;
    }
    copyString(candidate, sizeof(candidate), dir);
    strcat(candidate, path);
    // A missing file is listed too: creating it is a change of the scene.
    if (s) s->files.push_back(candidate);
    // Opening for reading is the existence test. Only regular files count:
    // a FIFO would block here and a device never end.
    bool notRegular = false;
    FileRAII file(openRegularFile(candidate, "r", &notRegular));
    if (!file.get()) {
        if (notRegular) fprintf(stderr, MSG_FILE_NOT_REGULAR, fileName, curLine, candidate);
        return false;
    }
    strcpy(path, candidate);
    return true;
}

std::shared_ptr<const Bitmap> SceneParser::loadImage(const char* path) {
    auto bitmap = std::make_shared<Bitmap>();
    if (!bitmap->loadBMP(path)) return nullptr;
    return bitmap;
}

std::shared_ptr<const Bitmap> DefaultSceneParser::loadImage(const char* path) {
    std::shared_ptr<const Bitmap> image = images.load(path);
    // The loader's message says why; this one says where the file was named.
    if (!image) fprintf(stderr, MSG_IMAGE_NOT_LOADED, fileName, curLine, path);
    return image;
}

// Places a freshly created element into the scene by its kind.
void DefaultSceneParser::placeElement(SceneElement* element) {
    switch (element->getElementType()) {
        case ELEM_GEOMETRY:
            s->geometries.push_back(static_cast<Geometry*>(element));
            break;
        case ELEM_SHADER:
            s->shaders.push_back(static_cast<Shader*>(element));
            break;
        case ELEM_NODE:
            s->nodes.push_back(static_cast<Node*>(element));
            break;
        case ELEM_TEXTURE:
            s->textures.push_back(static_cast<Texture*>(element));
            break;
        case ELEM_LIGHT:
            s->lights.push_back(static_cast<Light*>(element));
            break;
        case ELEM_ENVIRONMENT:
            // A later definition replaces the earlier one, which the scene
            // keeps until it is destroyed.
            if (s->environment) s->retired.push_back(s->environment);
            s->environment = static_cast<Environment*>(element);
            break;
        case ELEM_CAMERA:
            if (s->camera) s->retired.push_back(s->camera);
            s->camera = static_cast<Camera*>(element);
            break;
        case ELEM_SETTINGS:
            // The scene's own settings object: nothing to place.
            break;
    }
}

// ---------------------------------------------------------------------------
// The parse loop

// Handles one line outside any definition; false after reporting an error.
bool DefaultSceneParser::parseHeader(std::vector<char*>& tokens) {
    size_t n = tokens.size();
    if (n == 1) {
        if (strcmp(tokens[0], "}") == 0)
            fprintf(stderr, MSG_EXCESS_BRACE, curLine);
        else
            fprintf(stderr, MSG_UNEXPECTED_TOKEN, tokens[0], curLine);
        return false;
    }
    if (n > 3) {
        fprintf(stderr, MSG_UNEXPECTED_CONTENT, curLine);
        return false;
    }
    if (strcmp(tokens[n - 1], "{") != 0) {
        fprintf(stderr, n == 2 ? MSG_SINGLETON_NO_BRACE : MSG_OBJECT_NO_BRACE, curLine);
        return false;
    }
    const char* elementName = n == 3 ? tokens[1] : "";
    if (strlen(elementName) > static_cast<size_t>(MAX_NAME_LENGTH)) {
        fprintf(stderr, MSG_NAME_TOO_LONG, curLine);
        return false;
    }
    SceneElement* element = newSceneElement(tokens[0]);
    if (!element) {
        fprintf(stderr, MSG_UNKNOWN_CLASS, tokens[0], curLine);
        return false;
    }
    copyString(element->name, sizeof(element->name), elementName);
    curObj = element;
    headerLine = curLine;
    placeElement(element);
    element->registerProperties(*this);
    return true;
}

// Checks of an element whose definition has just closed; false after
// reporting an error (warnings return true).
bool DefaultSceneParser::checkFinishedElement() {
    if (Node* node = dynamic_cast<Node*>(curObj)) {
        if (!node->geometry) {
            fprintf(stderr, MSG_NODE_NO_GEOMETRY, fileName, headerLine, node->name);
            return false;
        }
        if (!node->shader) {
            fprintf(stderr, MSG_NODE_NO_SHADER, fileName, headerLine, node->name);
            return false;
        }
    }
    if (CsgOp* csg = dynamic_cast<CsgOp*>(curObj)) {
        std::string problem = csg->checkOperands();
        if (!problem.empty()) {
            fprintf(stderr, MSG_CSG_OPERANDS, fileName, headerLine, csg->name, problem.c_str());
            return false;
        }
    }
    if (Node* node = dynamic_cast<Node*>(curObj)) {
        if (isSingular(node->T.m)) {
            fprintf(stderr, MSG_NODE_SINGULAR, fileName, headerLine, node->name);
            return false;
        }
    }
    if (SphereLight* light = dynamic_cast<SphereLight*>(curObj)) {
        if (light->samples > MAX_SAMPLE_COUNT) {
            fprintf(stderr, MSG_ELEMENT_SAMPLES, fileName, headerLine, "SphereLight", light->name, "samples",
                    MAX_SAMPLE_COUNT, static_cast<long long>(light->samples));
            return false;
        }
        if (light->samples <= 0) fprintf(stderr, MSG_SPHERE_LIGHT_NO_SAMPLES, fileName, headerLine, light->name);
    }
    if (RectLight* light = dynamic_cast<RectLight*>(curObj)) {
        long long count = static_cast<long long>(light->xSubd) * light->ySubd;
        if (count > MAX_SAMPLE_COUNT) {
            fprintf(stderr, MSG_ELEMENT_SAMPLES, fileName, headerLine, "RectLight", light->name, "xSubd x ySubd",
                    MAX_SAMPLE_COUNT, count);
            return false;
        }
    }
    if (Checker* checker = dynamic_cast<Checker*>(curObj)) {
        if (checker->size == 0) {
            fprintf(stderr, MSG_CHECKER_SIZE_ZERO, fileName, headerLine, checker->name);
            return false;
        }
    }
    if (Camera* camera = dynamic_cast<Camera*>(curObj)) return checkCamera(*camera);
    return true;
}

// A camera with depth of field needs a real lens and a place to focus.
bool DefaultSceneParser::checkCamera(const Camera& camera) {
    if (camera.fNumber <= 0) {
        fprintf(stderr, MSG_CAMERA_FNUMBER, fileName, headerLine, camera.name, camera.fNumber);
        return false;
    }
    bool depthOfField = camera.fNumber < NO_DEPTH_OF_FIELD;
    if (depthOfField && !camera.autofocus && !(camera.focalPlaneDist > 0)) {
        fprintf(stderr, MSG_CAMERA_NO_FOCUS, fileName, headerLine, camera.name);
        return false;
    }
    if (camera.samples > MAX_SAMPLE_COUNT) {
        fprintf(stderr, MSG_ELEMENT_SAMPLES, fileName, headerLine, "Camera", camera.name, "samples", MAX_SAMPLE_COUNT,
                static_cast<long long>(camera.samples));
        return false;
    }
    return true;
}

// Handles one line inside a definition; false after reporting an error.
bool DefaultSceneParser::parseDefinitionLine(char* line, std::vector<char*>& tokens) {
    if (tokens.size() == 1) {
        if (strcmp(tokens[0], "}") != 0) {
            fprintf(stderr, MSG_UNEXPECTED_IN_DEFINITION, curLine, tokens[0]);
            return false;
        }
        bool ok = checkFinishedElement();
        curObj = nullptr;
        props.clear();
        return ok;
    }

    if (PropertyHolder* hold = findProperty(tokens[0])) {
        try {
            parseProperty(*hold, line, tokens);
        } catch (const SyntaxError& err) {
            fprintf(stderr, MSG_PROPERTY_ERROR, fileName, curLine, err.msg);
            return false;
        }
        return true;
    }

    // Everything after the name goes to setProperty, without the quotes
    // around it. The value gets a buffer of its own that starts at index 0,
    // so an element may rewrite it in place with up to MAX_LINE_LENGTH
    // characters (resolveFullPath needs room for MAX_PATH_LENGTH).
    size_t j = strlen(tokens[0]);
    while (isBlank(line[j])) j++;
    size_t l = strlen(line) - 1;
    char value[MAX_LINE_LENGTH + 1];
    copyString(value, sizeof(value), line + j);
    if (j < l && line[j] == '"' && line[l] == '"') {
        value[l - j] = 0;
        memmove(value, value + 1, l - j);
    }
    try {
        if (!curObj->setProperty(*this, tokens[0], value))
            fprintf(stderr, MSG_UNRECOGNIZED_PROPERTY, fileName, curLine, tokens[0]);
    } catch (const SyntaxError& err) {
        fprintf(stderr, MSG_SET_PROPERTY_ERROR, curLine, err.msg);
        return false;
    }
    return true;
}

// Checks of the complete scene; false after reporting the first problem.
bool DefaultSceneParser::checkScene() {
    const GlobalSettings& settings = s->settings;
    if (settings.frameWidth < 1 || settings.frameWidth > MAX_FRAME_SIZE) {
        fprintf(stderr, MSG_FRAME_WIDTH_RANGE, fileName, settings.frameWidth);
        return false;
    }
    if (settings.frameHeight < 1 || settings.frameHeight > MAX_FRAME_SIZE) {
        fprintf(stderr, MSG_FRAME_HEIGHT_RANGE, fileName, settings.frameHeight);
        return false;
    }
    if (settings.maxReflectionLevel > MAX_BOUNCE_LIMIT) {
        fprintf(stderr, MSG_DEPTH_LIMIT, fileName, "maxReflectionLevel", settings.maxReflectionLevel);
        return false;
    }
    if (settings.maxRefractionLevel > MAX_BOUNCE_LIMIT) {
        fprintf(stderr, MSG_DEPTH_LIMIT, fileName, "maxRefractionLevel", settings.maxRefractionLevel);
        return false;
    }
    int deepestLayering = 0;
    for (const Shader* shader : s->shaders)
        if (const Layered* layered = dynamic_cast<const Layered*>(shader))
            deepestLayering = std::max(deepestLayering, layered->nestingDepth());
    const int bounces = std::max(0, settings.maxReflectionLevel) + std::max(0, settings.maxRefractionLevel);
    const long long perBounce = deepestLayering + STACK_LEVELS_PER_BOUNCE;
    if ((bounces + 1LL) * perBounce > MAX_RECURSION_LEVELS) {
        long long allowed = MAX_RECURSION_LEVELS / (bounces + 1LL) - STACK_LEVELS_PER_BOUNCE;
        fprintf(stderr, MSG_LAYERING_TOO_DEEP_FOR_BOUNCES, fileName, deepestLayering, bounces,
                static_cast<int>(std::max(0LL, allowed)));
        return false;
    }
    if (settings.GLOSSINESS_SAMPLES > MAX_SAMPLE_COUNT) {
        fprintf(stderr, MSG_SETTINGS_SAMPLES, fileName, "GLOSSINESS_SAMPLES", MAX_SAMPLE_COUNT,
                settings.GLOSSINESS_SAMPLES);
        return false;
    }
    if (!s->camera) {
        fprintf(stderr, MSG_NO_CAMERA, fileName);
        return false;
    }
    return true;
}

bool DefaultSceneParser::parse(const char* filename, Scene* ss) {
    s = ss;
    curObj = nullptr;
    props.clear();
    curLine = 0;
    fileName = filename;

    {
        // Only a regular file: a FIFO would block the open, a device such as
        // /dev/zero never end, and a directory reads as an empty scene.
        bool notRegular = false;
        FileRAII file(openRegularFile(filename, "r", &notRegular));
        if (!file.get()) {
            fprintf(stderr, notRegular ? MSG_SCENE_NOT_REGULAR : MSG_CANNOT_OPEN, filename);
            return false;
        }

        // The scene directory, separator included; file names in the scene
        // are relative to it.
        const char* slash = strrchr(filename, '/');
        const char* backslash = strrchr(filename, '\\');
        const char* sep = backslash > slash ? backslash : slash;
        size_t dirLength = sep ? static_cast<size_t>(sep - filename) + 1 : 0;
        if (dirLength > static_cast<size_t>(MAX_PATH_LENGTH)) {
            fprintf(stderr, MSG_ROOT_DIR_TOO_LONG, filename);
            return false;
        }
        memcpy(sceneRootDir, filename, dirLength);
        sceneRootDir[dirLength] = 0;

        // Each read takes at most MAX_LINE_LENGTH characters; the pieces of a
        // longer line count as lines of their own, except that the pieces
        // continuing a comment belong to the comment.
        char buffer[MAX_LINE_LENGTH + 1];
        char tokenBuffer[MAX_LINE_LENGTH + 1];
        std::vector<char*> tokens;
        bool inComment = false;  // the previous piece ended inside a comment
        bool firstRead = true;
        while (fgets(buffer, sizeof(buffer), file.get())) {
            curLine++;
            size_t length = strlen(buffer);
            bool lineGoesOn = length > 0 && buffer[length - 1] != '\n';
            char* text = buffer;
            // A UTF-8 byte-order mark before the first line is not content.
            if (firstRead) text += byteOrderMarkLength(text);
            firstRead = false;
            if (inComment) {
                inComment = lineGoesOn;
                continue;
            }
            inComment = cutComment(text) && lineGoesOn;
            char* line = trim(text);
            if (!*line) continue;
            copyString(tokenBuffer, sizeof(tokenBuffer), line);
            tokenize(tokenBuffer, tokens);
            bool ok = curObj ? parseDefinitionLine(line, tokens) : parseHeader(tokens);
            if (!ok) return false;
        }
        if (curObj) {
            fputs(MSG_UNFINISHED_AT_EOF, stderr);
            return false;
        }
    }
    return checkScene();
}

// ---------------------------------------------------------------------------
// Text helpers for setProperty implementations

bool readFiniteDouble(const char*& text, double& result) { return readDouble(text, result); }

void get3Doubles(char* expression, double& d1, double& d2, double& d3) {
    blankOutGrouping(expression);
    if (!read3Doubles(expression, d1, d2, d3)) throw SyntaxError(ERR_THREE_DOUBLES);
}

bool getFrontToken(char* s, char* frontToken) {
    char* start = s;
    while (isBlank(*start)) start++;
    if (!*start) return false;
    char* end = start;
    while (*end && !isBlank(*end)) end++;
    if (!*end) return false;
    size_t len = static_cast<size_t>(end - start);
    memcpy(frontToken, start, len);
    frontToken[len] = 0;
    memmove(s, end, strlen(end) + 1);
    return true;
}

bool getLastToken(char* s, char* backToken) {
    size_t end = strlen(s);
    while (end > 0 && isBlank(s[end - 1])) end--;
    if (end == 0) return false;
    size_t start = end;
    while (start > 0 && !isBlank(s[start - 1])) start--;
    if (start == 0) return false;
    size_t len = end - start;
    memcpy(backToken, s + start, len);
    backToken[len] = 0;
    s[start] = 0;
    return true;
}

void stripPunctuation(char* s) {
    char* out = s;
    for (const char* in = s; *in; in++)
        if (!isBlank(*in) && *in != ',') *out++ = *in;
    *out = 0;
}

// ---------------------------------------------------------------------------
// GlobalSettings and Scene

void GlobalSettings::registerProperties(SceneParser& parser) {
    parser.addIntProp("frameWidth", &frameWidth);
    parser.addIntProp("frameHeight", &frameHeight);
    parser.addColorProp("ambientLight", &ambientLight);
    parser.addBoolProp("wantAA", &wantAA);
    parser.addBoolProp("wantPrepass", &wantPrepass);
    parser.addDoubleProp("aaThresh", &aaThresh);
    parser.addIntProp("maxReflectionLevel", &maxReflectionLevel);
    parser.addIntProp("maxRefractionLevel", &maxRefractionLevel);
    parser.addIntProp("GLOSSINESS_SAMPLES", &GLOSSINESS_SAMPLES);
    parser.addIntProp("CHECK_SAMPLES", &CHECK_SAMPLES);
    parser.addFloatProp("GLOSSY_THRESHOLD", &GLOSSY_THRESHOLD);
    parser.addBoolProp("dbg", &dbg);
}

Scene::Scene() = default;
Scene::~Scene() { clear(); }

bool Scene::parseScene(const char* filename) {
    files.assign(1, filename);
    DefaultSceneParser parser;
    return parser.parse(filename, this);
}

namespace {

// Cells per cube face of the direction buffers: a camera sees its nodes in
// finer detail than a light needs.
const int LIGHT_BUFFER_CELLS = 32;
const int CAMERA_BUFFER_CELLS = 128;

}  // namespace

void Scene::beginFrame() {
    for (Light* light : lights) light->beginFrame();
    for (Geometry* geometry : geometries) geometry->beginFrame();
    for (Texture* texture : textures) texture->beginFrame();
    // Textures are what read u and v: shaders, layers and plane bumps name
    // them from this list; a shader set up in code may hold one too.
    surfaceCoordinatesUsed = !textures.empty();
    for (Shader* shader : shaders)
        if (shader->texture) surfaceCoordinatesUsed = true;
    for (Shader* shader : shaders) shader->beginFrame();
    // Nodes invert their transforms here; the camera's autofocus traces
    // through them, so it comes last.
    for (Node* node : nodes) node->beginFrame();
    if (!nodeHierarchy) nodeHierarchy.reset(new NodeHierarchy());
    nodeHierarchy->build(nodes);
    lightShadows.resize(lights.size());
    for (size_t i = 0; i < lights.size(); i++) {
        LightShadows& aid = lightShadows[i];
        aid.light = lights[i];
        aid.hasPatch = false;
        if (const PointLight* point = dynamic_cast<const PointLight*>(lights[i])) {
            if (!aid.buffer) aid.buffer.reset(new DirectionBuffer());
            aid.buffer->build(point->pos, nodes, LIGHT_BUFFER_CELLS);
            continue;
        }
        aid.buffer.reset();
        if (const RectLight* rect = dynamic_cast<const RectLight*>(lights[i])) {
            // Every sample lies in the rectangle of these corners.
            const double w = 0.5 * rect->width, h = 0.5 * rect->height;
            aid.patch[0] = rect->T.transformPoint(Vector(-w, -h, 0));
            aid.patch[1] = rect->T.transformPoint(Vector(w, -h, 0));
            aid.patch[2] = rect->T.transformPoint(Vector(w, h, 0));
            aid.patch[3] = rect->T.transformPoint(Vector(-w, h, 0));
            aid.hasPatch = true;
        }
    }
    if (camera) camera->beginFrame();
    if (camera) {
        if (!cameraBuffer) cameraBuffer.reset(new DirectionBuffer());
        cameraBuffer->build(camera->pos, nodes, CAMERA_BUFFER_CELLS);
    } else {
        cameraBuffer.reset();
    }
}

template <class T>
static void deleteAll(std::vector<T*>& list) {
    for (T* element : list) delete element;
    list.clear();
}

void Scene::clear() {
    nodeHierarchy.reset();
    lightShadows.clear();
    cameraBuffer.reset();
    deleteAll(geometries);
    deleteAll(shaders);
    deleteAll(nodes);
    deleteAll(textures);
    deleteAll(lights);
    deleteAll(retired);
    delete environment;
    environment = nullptr;
    delete camera;
    camera = nullptr;
    settings = GlobalSettings();
    files.clear();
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
    std::swap(retired, other.retired);
    std::swap(nodeHierarchy, other.nodeHierarchy);
    std::swap(lightShadows, other.lightShadows);
    std::swap(cameraBuffer, other.cameraBuffer);
}
