// The scene file parser: the parse loop with its messages, property
// registration and value conversion, name lookups, file names and images,
// and the checks of the whole scene.
#include "scene/scene_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "io/utilities.h"
#include "scene/text_reader.h"

// ---------------------------------------------------------------------------
// Every message of the parser and the scene checks, in one place. Messages
// printed by the parse loop go to standard error; the checks of a single
// definition print their own, next to the element they check.
namespace {

// Thrown as SyntaxError by value conversions and name lookups.
const char ERR_INVALID_INT[] = "Invalid integer";
const char ERR_INVALID_FLOAT[] = "Invalid float";
const char ERR_INVALID_DOUBLE[] = "Invalid double";
const char ERR_INVALID_VECTOR[] = "Invalid vector";
const char ERR_INVALID_COLOR[] = "Invalid color";
const char ERR_INVALID_DOUBLE3[] = "Invalid double-triplet";
const char ERR_NO_SHADER[] = "No such shader: ";
const char ERR_NO_GEOMETRY[] = "No such geometry: ";
const char ERR_NO_TEXTURE[] = "No such texture: ";
const char ERR_NO_NODE[] = "No such node: ";
const char ERR_NO_LIGHT[] = "No such light: ";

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
const char MSG_PATH_TOO_LONG[] = "%s:%d: Warning: the file name `%s%s' is longer than 255 characters\n";
const char MSG_FILE_NOT_REGULAR[] = "%s:%d: Warning: `%s' is not a regular file\n";
const char MSG_IMAGE_NOT_LOADED[] = "%s:%d: Warning: the image `%s' could not be loaded\n";

// Checks of the whole scene after the file was read.
const char MSG_FRAME_WIDTH_RANGE[] = "%s: Error: frameWidth must be between 1 and %d, got %d\n";
const char MSG_FRAME_HEIGHT_RANGE[] = "%s: Error: frameHeight must be between 1 and %d, got %d\n";
const char MSG_NO_CAMERA[] = "%s: Error: the scene has no camera\n";
const char MSG_STRICT[] = "%s: Error: %d warning(s) about the scene's files, and --strict allows none\n";
const char MSG_DEPTH_LIMIT[] = "%s: Error: %s must be at most 1000, got %d\n";
const char MSG_SETTINGS_SAMPLES[] = "%s: Error: %s must be at most %d, got %d\n";
const char MSG_LAYERING_TOO_DEEP_FOR_BOUNCES[] =
    "%s: Error: Layered shaders nested %d deep with %d bounces (maxReflectionLevel + maxRefractionLevel) could "
    "overflow the stack; at most %d levels for these limits\n";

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

}  // namespace

// ---------------------------------------------------------------------------
// DefaultSceneParser: registration and lookup

DefaultSceneParser::DefaultSceneParser(ElementMaker makeElement_)
    : s(nullptr), curObj(nullptr), curLine(0), makeElement(makeElement_), fileName(""), headerLine(0) {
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


Shader* DefaultSceneParser::findShaderByName(const char* name) {
    if (Shader* shader = shaderIndex.find(name)) return shader;
    throw SyntaxError(ERR_NO_SHADER, name);
}

Texture* DefaultSceneParser::findTextureByName(const char* name) {
    if (Texture* texture = textureIndex.find(name)) return texture;
    throw SyntaxError(ERR_NO_TEXTURE, name);
}

Geometry* DefaultSceneParser::findGeometryByName(const char* name) {
    if (Geometry* geometry = geometryIndex.find(name)) return geometry;
    throw SyntaxError(ERR_NO_GEOMETRY, name);
}

Node* DefaultSceneParser::findNodeByName(const char* name) {
    if (Node* node = nodeIndex.find(name)) return node;
    throw SyntaxError(ERR_NO_NODE, name);
}

Light* DefaultSceneParser::findLightByName(const char* name) {
    if (Light* light = lightIndex.find(name)) return light;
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

// "GlobalSettings" names the scene's own settings object; every other class
// comes from the class table, which adds the new element to the scene.
SceneElement* DefaultSceneParser::newSceneElement(const char* className) {
    if (strcmp(className, "GlobalSettings") == 0) return &s->settings;
    return makeElement ? makeElement(className, *s) : nullptr;
}

void DefaultSceneParser::indexElement(SceneElement* element) {
    // The class table has just added the element: it is the last of its
    // family.
    switch (element->getElementType()) {
        case ELEM_GEOMETRY:
            geometryIndex.add(element->name, s->geometries.back());
            break;
        case ELEM_SHADER:
            shaderIndex.add(element->name, s->shaders.back());
            break;
        case ELEM_NODE:
            nodeIndex.add(element->name, s->nodes.back());
            break;
        case ELEM_TEXTURE:
            textureIndex.add(element->name, s->textures.back());
            break;
        case ELEM_LIGHT:
            lightIndex.add(element->name, s->lights.back());
            break;
        default:
            // Environments, cameras and the settings are never named by
            // other definitions.
            break;
    }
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

std::shared_ptr<const Bitmap> DefaultSceneParser::loadImage(const char* path) {
    std::shared_ptr<const Bitmap> image = images.load(path, reuse);
    // The loader's message says why; this one says where the file was named.
    if (!image) {
        fprintf(stderr, MSG_IMAGE_NOT_LOADED, fileName, curLine, path);
        fileWarning();
    }
    return image;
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
    indexElement(element);
    element->registerProperties(*this);
    return true;
}

// Checks of an element whose definition has just closed; false after
// reporting an error (warnings return true).

// Handles one line inside a definition; false after reporting an error.
bool DefaultSceneParser::parseDefinitionLine(char* line, std::vector<char*>& tokens) {
    if (tokens.size() == 1) {
        if (strcmp(tokens[0], "}") != 0) {
            fprintf(stderr, MSG_UNEXPECTED_IN_DEFINITION, curLine, tokens[0]);
            return false;
        }
        curObj->finishDefinition();
        bool ok = curObj->checkDefinition(DefinitionSite{fileName, headerLine});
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
        if (!curObj->setProperty(*this, tokens[0], value)) {
            fprintf(stderr, MSG_UNRECOGNIZED_PROPERTY, fileName, curLine, tokens[0]);
            fileWarning();
        }
    } catch (const SyntaxError& err) {
        fprintf(stderr, MSG_SET_PROPERTY_ERROR, curLine, err.msg);
        return false;
    }
    return true;
}

// Checks of the complete scene; false after reporting the first problem.
bool DefaultSceneParser::checkScene() {
    const GlobalSettings& settings = s->settings;
    if (settings.frameWidth < 1 || settings.frameWidth > maxFrameSize) {
        fprintf(stderr, MSG_FRAME_WIDTH_RANGE, fileName, maxFrameSize, settings.frameWidth);
        return false;
    }
    if (settings.frameHeight < 1 || settings.frameHeight > maxFrameSize) {
        fprintf(stderr, MSG_FRAME_HEIGHT_RANGE, fileName, maxFrameSize, settings.frameHeight);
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
    for (const auto& element : s->elements()) deepestLayering = std::max(deepestLayering, element->layeringDepth());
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
    fileWarnings = 0;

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
    if (!checkScene()) return false;
    if (strict && fileWarnings > 0) {
        fprintf(stderr, MSG_STRICT, fileName, fileWarnings);
        return false;
    }
    return true;
}

