// The glTF reader: reading the file, the checks made before tinygltf parses
// it, the file access tinygltf is given, and the walk from the scene's nodes
// to triangles, with every accessor checked against its buffer.
#include "io/gltf_reader.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "io/tiny_gltf_setup.h"
#include "io/utilities.h"

namespace {

const char MSG_CANNOT_READ[] = "Warning: cannot read glTF file `%s': %s\n";
const char MSG_NOT_FINITE[] =
    "Warning: glTF file `%s': skipped %zu triangle(s) with a corner whose position is not finite\n";
const char MSG_IMAGE_OUTSIDE[] =
    "Warning: glTF file `%s': texture image `%s' lies outside the model's folder and is not used\n";

// Files (the model and its buffers) larger than this are refused: tinygltf
// counts their bytes in 32 bits.
const size_t MAX_FILE_BYTES = INT_MAX;
// JSON nested deeper than this is refused before tinygltf parses it: its
// copy of "extras" and "extensions" recurses once per level.
const size_t MAX_JSON_DEPTH = 64;
// URIs in messages are cut to this many characters.
const size_t MAX_SHOWN_URI = 80;

const uint32_t GLB_MAGIC = 0x46546C67;       // "glTF"
const uint32_t GLB_CHUNK_JSON = 0x4E4F534A;  // "JSON"
const size_t GLB_HEADER_BYTES = 12;
const size_t GLB_CHUNK_HEADER_BYTES = 8;

// Why a file cannot be read: thrown inside the reader, caught at its entry.
struct Refusal {
    std::string reason;
};

[[noreturn]] void refuse(std::string reason) { throw Refusal{std::move(reason)}; }

std::string num(long long value) { return std::to_string(value); }
std::string num(size_t value) { return std::to_string(value); }
std::string num(int value) { return std::to_string(value); }

std::string shown(const std::string& uri) {
    if (uri.size() <= MAX_SHOWN_URI) return uri;
    return uri.substr(0, MAX_SHOWN_URI) + "...";
}

uint32_t readLE32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// ---------------------------------------------------------------------------
// Files

// Reads a regular file whole; false with the reason (to follow the file's
// name) otherwise.
bool readWholeFile(const std::string& path, std::vector<unsigned char>& out, std::string& reason) {
    bool notRegular = false;
    FileRAII file(openRegularFile(path.c_str(), "rb", &notRegular));
    struct stat info;
    if (!file.get() || fstat(fileno(file.get()), &info) != 0) {
        reason = notRegular ? "is not a regular file" : "cannot be opened";
        return false;
    }
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > MAX_FILE_BYTES) {
        reason = "is larger than 2 GiB";
        return false;
    }
    size_t size = static_cast<size_t>(info.st_size);
    out.assign(size, 0);
    if (size > 0 && fread(out.data(), 1, size, file.get()) != size) {
        out.clear();
        reason = "cannot be read to its end";
        return false;
    }
    return true;
}

// The folder of `path` as tinygltf joins URIs to it: "." for a bare name.
std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Whether a relative reference (a URI, decoded) stays inside the folder it
// is resolved against: not empty, not absolute, no ".." part and no NUL
// byte. "./" and folders below are fine.
bool staysInside(const std::string& relative) {
    if (relative.empty() || relative[0] == '/' || relative.find('\0') != std::string::npos) return false;
    size_t start = 0;
    for (;;) {
        size_t end = relative.find('/', start);
        if (relative.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
            return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Decodes %XX escapes of a URI; a '%' not followed by two hexadecimal
// digits stays as it is.
std::string percentDecoded(const std::string& uri) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < uri.size(); i++) {
        if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
            out += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return out;
}

bool isDataUri(const std::string& uri) { return uri.compare(0, 5, "data:") == 0; }

// The file access tinygltf gets: regular files inside the model's folder,
// named by the folder and a relative reference as tinygltf joins them, and
// no writing. The default access of the library would also look in the
// working directory and expand "~" and variables in names.
struct FileAccess {
    std::string prefix;   // the model's folder and a '/'
    std::string problem;  // what went wrong first with a buffer file
    std::vector<std::string> read;  // the buffer files read

    void note(const std::string& what) {
        if (problem.empty()) problem = what;
    }
    // The reference within the folder, or false when `path` is not in it.
    bool relativePart(const std::string& path, std::string& relative) const {
        if (path.compare(0, prefix.size(), prefix) != 0) return false;
        relative = path.substr(prefix.size());
        return staysInside(relative);
    }
};

std::string keepPath(const std::string& path, void*) { return path; }

bool fileExists(const std::string& path, void* user) {
    FileAccess& access = *static_cast<FileAccess*>(user);
    std::string relative;
    if (!access.relativePart(path, relative)) return false;
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return true;
    access.note("buffer file `" + shown(relative) + "' cannot be opened");
    return false;
}

bool readFileInside(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
    FileAccess& access = *static_cast<FileAccess*>(user);
    std::string relative, reason;
    if (!access.relativePart(path, relative)) {
        if (err) *err = "outside the model's folder";
        return false;
    }
    if (!readWholeFile(path, *out, reason)) {
        access.note("buffer file `" + shown(relative) + "' " + reason);
        if (err) *err = reason;
        return false;
    }
    access.read.push_back(path);
    return true;
}

bool refuseWriting(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err) *err = "writing is disabled";
    return false;
}

// Images are not decoded here: an image stored in the file (a buffer view,
// or a data: URI tinygltf has turned into bytes) keeps its encoded bytes,
// which the image reader decodes later; an image file keeps its URI.
bool keepImageBytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                    const unsigned char* bytes, int size, void*) {
    if (bytes && size > 0) image->image.assign(bytes, bytes + size);
    return true;
}

// ---------------------------------------------------------------------------
// Checks before tinygltf parses the JSON

using Json = nlohmann::json;

// What the checks need of the buffers, buffer views and images, as the
// JSON states it. Unsigned integers only; anything else counts as absent.
struct BufferFacts {
    bool lengthKnown = false;
    uint64_t byteLength = 0;
    bool hasUri = false;
    std::string uri;
};
struct ViewFacts {
    bool bufferKnown = false;
    uint64_t buffer = 0;
    bool offsetKnown = true;  // absent means 0
    uint64_t byteOffset = 0;
    bool lengthKnown = false;
    uint64_t byteLength = 0;
};
struct ImageFacts {
    bool hasView = false;
    bool viewKnown = false;
    uint64_t view = 0;
};

// Walks the JSON once without building it: refuses nesting deeper than
// MAX_JSON_DEPTH (before anything recurses over it) and collects the
// asset's version and the facts above.
class Preflight : public nlohmann::json_sax<Json> {
  public:
    bool tooDeep = false;
    std::string parseError;
    bool hasVersion = false;
    std::string version;
    std::vector<std::string> extensionsRequired;
    std::vector<BufferFacts> buffers;
    std::vector<ViewFacts> views;
    std::vector<ImageFacts> images;

    bool null() override { return scalar(nullptr, nullptr); }
    bool boolean(bool) override { return scalar(nullptr, nullptr); }
    bool number_integer(number_integer_t) override { return scalar(nullptr, nullptr); }
    bool number_unsigned(number_unsigned_t value) override {
        uint64_t v = value;
        return scalar(&v, nullptr);
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(nullptr, nullptr); }
    bool string(string_t& value) override { return scalar(nullptr, &value); }
    bool binary(binary_t&) override { return scalar(nullptr, nullptr); }
    bool key(string_t& name) override {
        levels.back().key = name;
        return true;
    }
    bool start_object(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        // Of a top-level array given twice, only the last one counts, as in
        // the document tinygltf builds.
        if (levels.size() == 1 && !levels[0].array) {
            const std::string& section = levels[0].key;
            if (section == "buffers") buffers.clear();
            if (section == "bufferViews") views.clear();
            if (section == "images") images.clear();
            if (section == "extensionsRequired") extensionsRequired.clear();
        }
        return open(true);
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        // The library's message without its "[json.exception...] " tag.
        parseError = error.what();
        size_t tagEnd = parseError.find("] ");
        if (parseError.compare(0, 1, "[") == 0 && tagEnd != std::string::npos) parseError.erase(0, tagEnd + 2);
        return false;
    }

  private:
    struct Level {
        bool array = false;
        size_t count = 0;  // values seen so far in an array
        std::string key;   // the latest key in an object
    };
    std::vector<Level> levels;

    // Every value starts here: in an array it takes the next index.
    void enter() {
        if (!levels.empty() && levels.back().array) levels.back().count++;
    }
    bool open(bool array) {
        enter();
        if (levels.size() >= MAX_JSON_DEPTH) {
            tooDeep = true;
            return false;
        }
        levels.emplace_back();
        levels.back().array = array;
        return true;
    }
    bool close() {
        levels.pop_back();
        return true;
    }
    template <class T>
    static T& slot(std::vector<T>& list, size_t index) {
        if (list.size() <= index) list.resize(index + 1);
        return list[index];
    }
    bool scalar(const uint64_t* unsignedValue, const std::string* text) {
        enter();
        if (levels.size() == 2 && !levels[0].array && !levels[1].array && levels[0].key == "asset" &&
            levels[1].key == "version") {
            hasVersion = text != nullptr;
            if (text) version = *text;
        }
        if (levels.size() == 2 && !levels[0].array && levels[1].array && levels[0].key == "extensionsRequired" && text)
            extensionsRequired.push_back(*text);
        // Fields of the objects in the top-level arrays: root.section[index].field
        if (levels.size() != 3 || levels[0].array || !levels[1].array || levels[2].array) return true;
        const std::string& section = levels[0].key;
        const std::string& field = levels[2].key;
        size_t index = levels[1].count - 1;
        uint64_t value = unsignedValue ? *unsignedValue : 0;
        if (section == "buffers") {
            BufferFacts& b = slot(buffers, index);
            if (field == "byteLength") {
                b.lengthKnown = unsignedValue != nullptr;
                b.byteLength = value;
            } else if (field == "uri") {
                b.hasUri = text != nullptr;
                b.uri = text ? *text : std::string();
            }
        } else if (section == "bufferViews") {
            ViewFacts& v = slot(views, index);
            if (field == "buffer") {
                v.bufferKnown = unsignedValue != nullptr;
                v.buffer = value;
            } else if (field == "byteOffset") {
                v.offsetKnown = unsignedValue != nullptr;
                v.byteOffset = value;
            } else if (field == "byteLength") {
                v.lengthKnown = unsignedValue != nullptr;
                v.byteLength = value;
            }
        } else if (section == "images" && field == "bufferView") {
            ImageFacts& i = slot(images, index);
            i.hasView = true;
            i.viewKnown = unsignedValue != nullptr;
            i.view = value;
        }
        return true;
    }
};

// The checks of the JSON text: what tinygltf would take on trust or recurse
// over without bound, and what this reader does not read.
void checkJson(const char* text, size_t length) {
    Preflight facts;
    bool parsed = Json::sax_parse(text, text + length, &facts);
    if (facts.tooDeep) refuse("its JSON is nested more than " + num(MAX_JSON_DEPTH) + " levels deep");
    if (!parsed) refuse("its JSON cannot be parsed: " + (facts.parseError.empty() ? "?" : facts.parseError));

    if (!facts.hasVersion) refuse("it names no asset version");
    size_t dot = facts.version.find('.');
    if (facts.version.compare(0, dot, "2") != 0 || dot == std::string::npos)
        refuse("it is glTF version " + shown(facts.version) + "; only version 2 is read");
    // Geometry that only these extensions can decode.
    for (const std::string& extension : facts.extensionsRequired)
        if (extension == "KHR_draco_mesh_compression" || extension == "EXT_meshopt_compression")
            refuse("it needs the extension " + extension + ", which is not supported");

    for (size_t i = 0; i < facts.buffers.size(); i++) {
        const BufferFacts& b = facts.buffers[i];
        if (!b.hasUri) continue;
        if (isDataUri(b.uri)) {
            if (!tinygltf::IsDataURI(b.uri))
                refuse("buffer " + num(i) + " has a data URI of a kind that is not read (base64 data is)");
        } else if (!staysInside(percentDecoded(b.uri))) {
            refuse("buffer URI `" + shown(b.uri) + "' points outside the model's folder");
        }
    }

    // tinygltf hands over the address of an image's first byte in its buffer
    // without checking that it lies there.
    for (size_t i = 0; i < facts.images.size(); i++) {
        const ImageFacts& image = facts.images[i];
        if (!image.hasView) continue;
        bool inside = image.viewKnown && image.view < facts.views.size();
        if (inside) {
            const ViewFacts& v = facts.views[image.view];
            inside = v.bufferKnown && v.offsetKnown && v.lengthKnown && v.buffer < facts.buffers.size() &&
                     facts.buffers[v.buffer].lengthKnown;
            if (inside) {
                uint64_t size = facts.buffers[v.buffer].byteLength;
                inside = v.byteOffset <= size && v.byteLength <= size - v.byteOffset;
            }
        }
        if (!inside) refuse("image " + num(i) + " does not lie inside a buffer of the file");
    }
}

// Checks the GLB header and finds its JSON chunk; tinygltf checks the
// binary chunk that may follow.
void findGlbJson(const std::vector<unsigned char>& bytes, const char*& json, size_t& jsonLength) {
    if (bytes.size() < GLB_HEADER_BYTES + GLB_CHUNK_HEADER_BYTES) refuse("it is a truncated GLB file");
    uint32_t version = readLE32(&bytes[4]);
    uint32_t length = readLE32(&bytes[8]);
    if (version != 2)
        refuse("it is a GLB file of version " + num(static_cast<long long>(version)) + "; only version 2 is read");
    if (length > bytes.size())
        refuse("it is a truncated GLB file: its header gives " + num(static_cast<long long>(length)) +
               " bytes, the file has " + num(bytes.size()));
    if (length < GLB_HEADER_BYTES + GLB_CHUNK_HEADER_BYTES)
        refuse("its GLB header gives a length too small for any chunk");
    uint32_t chunkLength = readLE32(&bytes[12]);
    if (readLE32(&bytes[16]) != GLB_CHUNK_JSON) refuse("the first chunk of the GLB file is not JSON");
    if (chunkLength > length - GLB_HEADER_BYTES - GLB_CHUNK_HEADER_BYTES)
        refuse("the JSON chunk of the GLB file runs past its end");
    json = reinterpret_cast<const char*>(&bytes[GLB_HEADER_BYTES + GLB_CHUNK_HEADER_BYTES]);
    jsonLength = chunkLength;
}

// The first line of a tinygltf message.
std::string firstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line.empty() ? "tinygltf cannot parse it" : line;
}

// ---------------------------------------------------------------------------
// Transforms

// An affine transform: rows of the 3x3 linear part, the translation in
// column 3. Points are column vectors multiplied from the left.
struct Affine {
    double m[3][4];

    static Affine identity() {
        Affine a;
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 4; c++) a.m[r][c] = r == c ? 1 : 0;
        return a;
    }
    Affine operator*(const Affine& b) const {
        Affine out;
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 4; c++) {
                double sum = c == 3 ? m[r][3] : 0;
                for (int k = 0; k < 3; k++) sum += m[r][k] * b.m[k][c];
                out.m[r][c] = sum;
            }
        }
        return out;
    }
    bool finite() const {
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 4; c++)
                if (!std::isfinite(m[r][c])) return false;
        return true;
    }
    Vector column(int c) const { return Vector(m[0][c], m[1][c], m[2][c]); }
    Vector point(const Vector& p) const {
        return Vector(m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
                      m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
                      m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]);
    }
    double determinant() const { return column(0) * (column(1) ^ column(2)); }
};

// How normals transform: the inverse transpose of the linear part, here as
// its cofactor matrix (the columns c1 x c2, c2 x c0, c0 x c1) signed like the
// determinant. That differs from the inverse transpose by a positive factor
// only (normals are normalized later) and stays defined when a scale of 0
// flattens the mesh.
struct NormalTransform {
    Vector col[3];

    explicit NormalTransform(const Affine& a) {
        Vector c0 = a.column(0), c1 = a.column(1), c2 = a.column(2);
        double sign = a.determinant() < 0 ? -1 : 1;
        col[0] = (c1 ^ c2) * sign;
        col[1] = (c2 ^ c0) * sign;
        col[2] = (c0 ^ c1) * sign;
    }
    Vector apply(const Vector& n) const { return col[0] * n.x + col[1] * n.y + col[2] * n.z; }
};

// From glTF's frame to this program's, for positions and normals alike.
// glTF is right-handed: +Y up, +X to the right of a viewer who looks along
// -Z at the model's front (which faces +Z). Here the world is left-handed:
// +Y up, +X to the right of the unrotated camera, which looks along +Z.
// Negating z carries the glTF viewer's view onto the camera's: the model's
// front now faces -Z, toward the camera, and what was on the viewer's right
// is on the camera's right, so the model is not mirrored. The reflection
// turns the corner order of every triangle around as seen from outside, so
// the triangles are emitted with their winding reversed (see Builder::emit).
Vector toWorld(const Vector& v) { return Vector(v.x, v.y, -v.z); }

// ---------------------------------------------------------------------------
// Accessors

int componentBytes(int type) {
    switch (type) {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return 1;
        case TINYGLTF_COMPONENT_TYPE_SHORT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
            return 2;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT:
            return 4;
        default:
            return 0;
    }
}

// One component, little-endian as glTF stores it; normalized integers map
// to [0, 1] or [-1, 1] as glTF defines.
double component(const unsigned char* p, int type, bool normalized) {
    switch (type) {
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
            double v = static_cast<int8_t>(p[0]);
            return normalized ? std::max(v / 127.0, -1.0) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return normalized ? p[0] / 255.0 : p[0];
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
            double v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
            return normalized ? std::max(v / 32767.0, -1.0) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            double v = static_cast<uint16_t>(p[0] | p[1] << 8);
            return normalized ? v / 65535.0 : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
            double v = readLE32(p);
            return normalized ? v / 4294967295.0 : v;
        }
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
            uint32_t bits = readLE32(p);
            float f;
            memcpy(&f, &bits, sizeof(f));
            return f;
        }
        default:
            return 0;
    }
}

// Which accessors an attribute or the indices may use.
enum class Use { ATTRIBUTE, INDICES };

bool allowed(Use use, int componentType) {
    switch (componentType) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
            return true;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
            return use == Use::INDICES;
        // Signed integers: quantized attributes.
        case TINYGLTF_COMPONENT_TYPE_BYTE:
        case TINYGLTF_COMPONENT_TYPE_SHORT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT:
            return use == Use::ATTRIBUTE;
        default:
            return false;
    }
}

int componentsOf(int type) {
    switch (type) {
        case TINYGLTF_TYPE_SCALAR:
            return 1;
        case TINYGLTF_TYPE_VEC2:
            return 2;
        case TINYGLTF_TYPE_VEC3:
            return 3;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------
// From the model to triangles

class Builder {
  public:
    Builder(const tinygltf::Model& model, const std::string& path, size_t maxElements, MeshData& data)
        : model(model), path(path), maxElements(maxElements), data(data) {}

    void run() {
        data.vertices.push_back(Vector(0, 0, 0));
        data.normals.push_back(Vector(0, 0, 0));
        data.texCoords.push_back(Vector(0, 0, 0));
        readMaterials();
        walk(roots());
        dropNonFinite();
    }

    // Printed once the file is read.
    size_t skippedTriangles = 0;
    std::vector<std::string> imagesOutside;

  private:
    const tinygltf::Model& model;
    const std::string& path;
    const size_t maxElements;
    MeshData& data;
    std::vector<char> badVertex;  // per vertex of data.vertices: position not finite

    void readMaterials() {
        std::vector<char> imageNoted(model.images.size(), 0);
        // Per image of the file: its index in data.embeddedImages, once kept.
        std::vector<int> kept(model.images.size(), -1);
        for (size_t i = 0; i < model.materials.size(); i++) {
            const tinygltf::Material& source = model.materials[i];
            const tinygltf::PbrMetallicRoughness& pbr = source.pbrMetallicRoughness;
            const std::vector<double>& factor = pbr.baseColorFactor;
            bool valid = factor.size() == 4;
            for (size_t k = 0; valid && k < 4; k++) valid = std::fabs(factor[k]) <= FLT_MAX;
            if (!valid) refuse("material " + num(i) + " has a base colour factor that is not four colour values");
            MeshMaterial m;
            m.name = source.name;
            m.diffuse =
                Color(static_cast<float>(factor[0]), static_cast<float>(factor[1]), static_cast<float>(factor[2]));
            if (source.alphaMode == "BLEND") m.opacity = static_cast<float>(factor[3]);
            int texture = pbr.baseColorTexture.index;
            if (texture != -1) {
                if (texture < 0 || static_cast<size_t>(texture) >= model.textures.size())
                    refuse("material " + num(i) + " names texture " + num(texture) + ", which does not exist");
                int image = model.textures[texture].source;
                if (image != -1) {
                    if (image < 0 || static_cast<size_t>(image) >= model.images.size())
                        refuse("texture " + num(texture) + " names image " + num(image) + ", which does not exist");
                    const tinygltf::Image& source = model.images[image];
                    if (!source.image.empty()) {
                        if (kept[image] < 0) {
                            kept[image] = static_cast<int>(data.embeddedImages.size());
                            data.embeddedImages.push_back({path + " (image " + num(image) + ")", source.image});
                        }
                        m.embeddedMap = kept[image];
                    } else {
                        m.diffuseMap = imagePath(source, imageNoted[image]);
                    }
                }
            }
            data.materials.push_back(m);
        }
    }

    // The file an image names, resolved against the model's folder; empty
    // for one outside the folder, or one that names no file.
    std::string imagePath(const tinygltf::Image& image, char& noted) {
        if (image.uri.empty() || isDataUri(image.uri)) return std::string();
        std::string relative = percentDecoded(image.uri);
        if (!staysInside(relative)) {
            if (!noted) imagesOutside.push_back(shown(image.uri));
            noted = 1;
            return std::string();
        }
        size_t slash = path.rfind('/');
        return slash == std::string::npos ? relative : path.substr(0, slash + 1) + relative;
    }

    // The default scene's nodes, or every node that is no node's child. A
    // file without any scene has no default scene, whatever it says.
    std::vector<int> roots() {
        if (model.defaultScene != -1 && !model.scenes.empty()) {
            if (model.defaultScene < 0 || static_cast<size_t>(model.defaultScene) >= model.scenes.size())
                refuse("its default scene " + num(model.defaultScene) + " does not exist");
            return model.scenes[model.defaultScene].nodes;
        }
        std::vector<char> isChild(model.nodes.size(), 0);
        for (size_t i = 0; i < model.nodes.size(); i++) {
            for (int child : model.nodes[i].children) {
                if (child < 0 || static_cast<size_t>(child) >= model.nodes.size())
                    refuse("node " + num(i) + " has child " + num(child) + ", which does not exist");
                isChild[child] = 1;
            }
        }
        std::vector<int> out;
        for (size_t i = 0; i < model.nodes.size(); i++)
            if (!isChild[i]) out.push_back(static_cast<int>(i));
        return out;
    }

    static Affine localTransform(const tinygltf::Node& node, size_t index) {
        Affine a = Affine::identity();
        if (!node.matrix.empty()) {
            if (node.matrix.size() != 16) refuse("node " + num(index) + " has a matrix that is not 16 numbers");
            // Column-major, as glTF stores it; the bottom row is (0 0 0 1).
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 4; c++) a.m[r][c] = node.matrix[c * 4 + r];
        } else {
            const std::vector<double>&t = node.translation, &q = node.rotation, &s = node.scale;
            if ((!t.empty() && t.size() != 3) || (!q.empty() && q.size() != 4) || (!s.empty() && s.size() != 3))
                refuse("node " + num(index) + " has a translation, rotation or scale of the wrong size");
            // T * R * S
            double x = 0, y = 0, z = 0, w = 1;
            if (!q.empty()) {
                // Made a unit quaternion, scaled down first so that no square
                // overflows.
                double largest =
                    std::max(std::max(std::fabs(q[0]), std::fabs(q[1])), std::max(std::fabs(q[2]), std::fabs(q[3])));
                if (!(largest > 0) || !std::isfinite(largest))
                    refuse("node " + num(index) + " has a rotation that is no quaternion");
                x = q[0] / largest, y = q[1] / largest, z = q[2] / largest, w = q[3] / largest;
                double length = std::sqrt(x * x + y * y + z * z + w * w);
                x /= length, y /= length, z /= length, w /= length;
            }
            const double R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                                    {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                                    {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
            for (int r = 0; r < 3; r++) {
                for (int c = 0; c < 3; c++) a.m[r][c] = R[r][c] * (s.empty() ? 1 : s[c]);
                a.m[r][3] = t.empty() ? 0 : t[r];
            }
        }
        if (!a.finite()) refuse("node " + num(index) + " has a transform that is not finite");
        return a;
    }

    // Depth first from the roots, children in order. glTF's nodes form
    // trees: a node reached twice (two parents, a cycle, a root listed
    // twice) is refused rather than followed, which also bounds the walk.
    void walk(const std::vector<int>& rootNodes) {
        struct Visit {
            int node;
            Affine parent;
        };
        std::vector<char> reached(model.nodes.size(), 0);
        std::vector<Visit> stack;
        for (auto it = rootNodes.rbegin(); it != rootNodes.rend(); ++it) stack.push_back({*it, Affine::identity()});
        while (!stack.empty()) {
            Visit visit = stack.back();
            stack.pop_back();
            if (visit.node < 0 || static_cast<size_t>(visit.node) >= model.nodes.size())
                refuse("node " + num(visit.node) + " does not exist");
            if (reached[visit.node])
                refuse("node " + num(visit.node) + " is reached twice: the nodes do not form a tree");
            reached[visit.node] = 1;
            const tinygltf::Node& node = model.nodes[visit.node];
            Affine world = visit.parent * localTransform(node, visit.node);
            if (!world.finite()) refuse("the transform of node " + num(visit.node) + " is not finite");
            if (node.mesh != -1) {
                if (node.mesh < 0 || static_cast<size_t>(node.mesh) >= model.meshes.size())
                    refuse("node " + num(visit.node) + " names mesh " + num(node.mesh) + ", which does not exist");
                const std::vector<tinygltf::Primitive>& primitives = model.meshes[node.mesh].primitives;
                for (size_t p = 0; p < primitives.size(); p++) addPrimitive(primitives[p], world, node.mesh, p);
            }
            for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.push_back({*it, world});
        }
    }

    const tinygltf::Accessor& accessor(int index, const std::string& where) const {
        if (index < 0 || static_cast<size_t>(index) >= model.accessors.size())
            refuse(where + " names accessor " + num(index) + ", which does not exist");
        return model.accessors[index];
    }

    // The bytes of buffer view `index`, checked to lie in its buffer.
    const unsigned char* viewBytes(int index, size_t& length, size_t& stride) const {
        if (index < 0 || static_cast<size_t>(index) >= model.bufferViews.size())
            refuse("buffer view " + num(index) + " does not exist");
        const tinygltf::BufferView& view = model.bufferViews[index];
        if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model.buffers.size())
            refuse("buffer view " + num(index) + " names buffer " + num(view.buffer) + ", which does not exist");
        const std::vector<unsigned char>& bytes = model.buffers[view.buffer].data;
        if (view.byteOffset > bytes.size() || view.byteLength > bytes.size() - view.byteOffset)
            refuse("buffer view " + num(index) + " runs past the end of buffer " + num(view.buffer));
        length = view.byteLength;
        stride = view.byteStride;
        return bytes.data() + view.byteOffset;
    }

    // Whether `count` items of `itemBytes`, `stride` apart, fit in `length`
    // bytes from `offset` on.
    static bool fits(size_t offset, size_t count, size_t itemBytes, size_t stride, size_t length) {
        if (count == 0) return offset <= length;
        if (offset > length || itemBytes > length - offset) return false;
        return count - 1 <= (length - offset - itemBytes) / stride;
    }

    // The elements of an accessor, `components` doubles each; zeros where it
    // has no buffer view, sparse substitutions applied. At most `maxCount`
    // elements.
    std::vector<double> read(int index, int type, Use use, const std::string& where, size_t maxCount) const {
        const tinygltf::Accessor& a = accessor(index, where);
        const std::string name = "accessor " + num(index);
        if (a.type != type) refuse(name + " (" + where + ") has the wrong type");
        if (!allowed(use, a.componentType))
            refuse(name + " (" + where + ") has a component type that is not read there");
        const size_t comps = static_cast<size_t>(componentsOf(type));
        const size_t compBytes = static_cast<size_t>(componentBytes(a.componentType));
        const size_t elementBytes = comps * compBytes;
        const bool normalized = use == Use::ATTRIBUTE && a.normalized;
        if (a.count > maxCount) refuse(name + " has more than " + num(maxCount) + " elements");
        std::vector<double> out(a.count * comps, 0.0);

        if (a.bufferView != -1) {
            size_t length, stride;
            const unsigned char* bytes = viewBytes(a.bufferView, length, stride);
            if (stride == 0) stride = elementBytes;
            if (stride < elementBytes) refuse(name + " has elements that overlap in their buffer view");
            if (!fits(a.byteOffset, a.count, elementBytes, stride, length))
                refuse(name + " runs past the end of buffer view " + num(a.bufferView));
            for (size_t i = 0; i < a.count; i++) {
                const unsigned char* element = bytes + a.byteOffset + i * stride;
                for (size_t c = 0; c < comps; c++)
                    out[i * comps + c] = component(element + c * compBytes, a.componentType, normalized);
            }
        }

        if (a.sparse.isSparse) {
            const auto& sparse = a.sparse;
            if (sparse.count < 1 || static_cast<size_t>(sparse.count) > a.count)
                refuse(name + " has a sparse count out of range");
            const size_t count = static_cast<size_t>(sparse.count);
            const int indexType = sparse.indices.componentType;
            if (!allowed(Use::INDICES, indexType)) refuse(name + " has sparse indices of a type that is not read");
            if (sparse.indices.byteOffset < 0 || sparse.values.byteOffset < 0)
                refuse(name + " has a negative sparse offset");
            size_t indexLength, valueLength, unusedStride;
            const unsigned char* indexBytes = viewBytes(sparse.indices.bufferView, indexLength, unusedStride);
            const unsigned char* valueBytes = viewBytes(sparse.values.bufferView, valueLength, unusedStride);
            const size_t indexSize = static_cast<size_t>(componentBytes(indexType));
            const size_t indexOffset = static_cast<size_t>(sparse.indices.byteOffset);
            const size_t valueOffset = static_cast<size_t>(sparse.values.byteOffset);
            if (!fits(indexOffset, count, indexSize, indexSize, indexLength) ||
                !fits(valueOffset, count, elementBytes, elementBytes, valueLength))
                refuse(name + " has sparse data that runs past the end of its buffer view");
            for (size_t k = 0; k < count; k++) {
                double target = component(indexBytes + indexOffset + k * indexSize, indexType, false);
                if (!(target < static_cast<double>(a.count))) refuse(name + " has a sparse index out of range");
                size_t i = static_cast<size_t>(target);
                const unsigned char* element = valueBytes + valueOffset + k * elementBytes;
                for (size_t c = 0; c < comps; c++)
                    out[i * comps + c] = component(element + c * compBytes, a.componentType, normalized);
            }
        }
        return out;
    }

    void addPrimitive(const tinygltf::Primitive& primitive, const Affine& world, int meshIndex, size_t index) {
        const std::string where = "mesh " + num(meshIndex) + " primitive " + num(index);
        const int mode = primitive.mode;
        switch (mode) {
            case TINYGLTF_MODE_POINTS:
            case TINYGLTF_MODE_LINE:
            case TINYGLTF_MODE_LINE_LOOP:
            case TINYGLTF_MODE_LINE_STRIP:
                return;
            case TINYGLTF_MODE_TRIANGLES:
            case TINYGLTF_MODE_TRIANGLE_STRIP:
            case TINYGLTF_MODE_TRIANGLE_FAN:
                break;
            default:
                refuse(where + " has the unknown mode " + num(mode));
        }
        if (primitive.material != -1 &&
            (primitive.material < 0 || static_cast<size_t>(primitive.material) >= model.materials.size()))
            refuse(where + " names material " + num(primitive.material) + ", which does not exist");
        auto attribute = [&](const char* semantic) {
            auto it = primitive.attributes.find(semantic);
            return it == primitive.attributes.end() ? -1 : it->second;
        };
        // Without positions there is nothing to draw.
        const int positionAccessor = attribute("POSITION");
        if (positionAccessor == -1) return;
        const size_t vertexCount = accessor(positionAccessor, where + " POSITION").count;
        const bool indexed = primitive.indices != -1;
        const size_t corners = indexed ? accessor(primitive.indices, where + " indices").count : vertexCount;
        size_t triangles = 0;
        if (mode == TINYGLTF_MODE_TRIANGLES)
            triangles = corners / 3;
        else if (corners >= 3)
            triangles = corners - 2;
        if (triangles == 0) return;

        // The bounds on what is read, before anything is.
        if (triangles > maxElements - data.triangles.size())
            refuse("it has more than " + num(maxElements) + " triangles");
        if (vertexCount > maxElements - (data.vertices.size() - 1))
            refuse("it has more than " + num(maxElements) + " vertices");

        const std::vector<double> positions =
            read(positionAccessor, TINYGLTF_TYPE_VEC3, Use::ATTRIBUTE, where + " POSITION", maxElements);
        std::vector<double> indices;
        if (indexed) {
            indices =
                read(primitive.indices, TINYGLTF_TYPE_SCALAR, Use::INDICES, where + " indices", 3 * maxElements + 2);
            for (double i : indices)
                if (!(i < static_cast<double>(vertexCount)))
                    refuse(where + " has index " + num(static_cast<long long>(i)) + ", beyond its " + num(vertexCount) +
                           " vertices");
        }
        auto optional = [&](const char* semantic, int type) {
            int index = attribute(semantic);
            if (index == -1) return std::vector<double>();
            std::vector<double> values = read(index, type, Use::ATTRIBUTE, where + " " + semantic, maxElements);
            if (model.accessors[index].count != vertexCount)
                refuse(where + " has " + num(model.accessors[index].count) + " " + semantic + " elements for " +
                       num(vertexCount) + " positions");
            return values;
        };
        const std::vector<double> normals = optional("NORMAL", TINYGLTF_TYPE_VEC3);
        const std::vector<double> uvs = optional("TEXCOORD_0", TINYGLTF_TYPE_VEC2);

        // The vertices of this primitive as placed by this node, in the
        // program's frame.
        const int vertexBase = static_cast<int>(data.vertices.size());
        for (size_t i = 0; i < vertexCount; i++) {
            Vector p = toWorld(world.point(Vector(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2])));
            bool finite = std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
            data.vertices.push_back(finite ? p : Vector(0, 0, 0));
            badVertex.resize(data.vertices.size(), 0);
            if (!finite) badVertex.back() = 1;
        }
        int normalBase = 0;
        if (!normals.empty()) {
            normalBase = static_cast<int>(data.normals.size());
            const NormalTransform transform(world);
            for (size_t i = 0; i < vertexCount; i++) {
                Vector n = toWorld(transform.apply(Vector(normals[3 * i], normals[3 * i + 1], normals[3 * i + 2])));
                // A normal that is not finite becomes zero, which the mesh ignores.
                bool finite = std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z);
                data.normals.push_back(finite ? n : Vector(0, 0, 0));
            }
        }
        int uvBase = 0;
        if (!uvs.empty()) {
            uvBase = static_cast<int>(data.texCoords.size());
            // As given: glTF's v and the image lookup both count from the top.
            for (size_t i = 0; i < vertexCount; i++) {
                double u = uvs[2 * i], v = uvs[2 * i + 1];
                data.texCoords.push_back(Vector(std::isfinite(u) ? u : 0, std::isfinite(v) ? v : 0, 0));
            }
        }

        // A node transform that mirrors (negative determinant) turns the
        // front faces' winding around itself; glTF then takes clockwise
        // triangles as front facing, and the two reversals cancel.
        const bool reverse = !(world.determinant() < 0);
        auto corner = [&](size_t k) { return indexed ? static_cast<size_t>(indices[k]) : k; };
        auto emit = [&](size_t a, size_t b, size_t c) {
            if (reverse) std::swap(b, c);
            MeshTriangle t;
            const size_t cornersOf[3] = {a, b, c};
            for (int j = 0; j < 3; j++) {
                const int local = static_cast<int>(cornersOf[j]);
                t.v[j] = vertexBase + local;
                t.n[j] = normals.empty() ? 0 : normalBase + local;
                t.t[j] = uvs.empty() ? 0 : uvBase + local;
            }
            t.material = primitive.material;
            data.triangles.push_back(t);
        };
        for (size_t i = 0; i < triangles; i++) {
            if (mode == TINYGLTF_MODE_TRIANGLES)
                emit(corner(3 * i), corner(3 * i + 1), corner(3 * i + 2));
            else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP)  // every second one turned to keep the winding
                emit(corner(i), corner(i + 1 + i % 2), corner(i + 2 - i % 2));
            else
                emit(corner(i + 1), corner(i + 2), corner(0));
        }
    }

    // Triangles with a corner whose position is not finite would spoil every
    // box and normal they touch: they are left out.
    void dropNonFinite() {
        size_t kept = 0;
        for (const MeshTriangle& t : data.triangles) {
            if (badVertex[t.v[0]] || badVertex[t.v[1]] || badVertex[t.v[2]])
                skippedTriangles++;
            else
                data.triangles[kept++] = t;
        }
        data.triangles.resize(kept);
    }
};

}  // namespace

bool readGltfFile(const char* path, MeshData& data) { return readGltfFile(path, data, GLTF_MAX_ELEMENTS); }

bool readGltfFile(const char* path, MeshData& data, size_t maxElements) {
    data.clear();
    // Every index must stay an int, with room for the bounds' arithmetic.
    maxElements = std::min(maxElements, size_t(1) << 30);
    const std::string file = path;
    std::string reason;
    try {
        std::vector<unsigned char> bytes;
        if (!readWholeFile(file, bytes, reason)) refuse("the file " + reason);
        if (bytes.empty()) refuse("the file is empty");
        const bool binary = bytes.size() >= 4 && readLE32(bytes.data()) == GLB_MAGIC;
        const char* json = reinterpret_cast<const char*>(bytes.data());
        size_t jsonLength = bytes.size();
        if (binary) findGlbJson(bytes, json, jsonLength);
        checkJson(json, jsonLength);

        FileAccess access;
        const std::string folder = folderOf(file);
        access.prefix = folder.back() == '/' ? folder : folder + "/";
        tinygltf::TinyGLTF loader;
        loader.SetImageLoader(keepImageBytes, nullptr);
        loader.SetFsCallbacks(tinygltf::FsCallbacks{fileExists, keepPath, readFileInside, refuseWriting, &access});
        tinygltf::Model model;
        std::string err, warn;
        const unsigned int size = static_cast<unsigned int>(bytes.size());
        bool loaded = binary ? loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), size, folder)
                             : loader.LoadASCIIFromString(&model, &err, &warn, json, size, folder);
        if (!loaded) refuse(access.problem.empty() ? firstLine(err) : access.problem);
        bytes = std::vector<unsigned char>();

        Builder builder(model, file, maxElements, data);
        builder.run();
        data.bufferFiles = access.read;
        if (builder.skippedTriangles) {
            printf(MSG_NOT_FINITE, path, builder.skippedTriangles);
            data.warnings++;
        }
        for (const std::string& uri : builder.imagesOutside) {
            printf(MSG_IMAGE_OUTSIDE, path, uri.c_str());
            data.warnings++;
        }
        return true;
    } catch (const Refusal& refusal) {
        reason = refusal.reason;
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    } catch (const std::exception& e) {
        // tinygltf and its JSON library report some damage by exceptions.
        reason = std::string("it is damaged (") + e.what() + ")";
    }
    data.clear();
    printf(MSG_CANNOT_READ, path, reason.c_str());
    return false;
}
