// Small glTF files written by hand for the tests: a buffer of little-endian
// values, accessors over it, and the JSON around them, as a .gltf text (the
// buffer in a base64 data: URI or a file of its own) or a .glb file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace gltftest {

const int UNSIGNED_BYTE = 5121;
const int UNSIGNED_SHORT = 5123;
const int UNSIGNED_INT = 5125;
const int FLOAT = 5126;

inline std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[n >> 18 & 63];
        out += digits[n >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

inline void appendLE(std::string& out, uint64_t value, int bytes) {
    for (int k = 0; k < bytes; k++) out += static_cast<char>(value >> (8 * k) & 0xFF);
}

// One glTF file under construction. The lists hold the JSON objects of each
// top-level array; `extra` is spliced into the root object as it is.
struct Gltf {
    std::string bin;
    std::vector<std::string> bufferViews, accessors, meshes, nodes, scenes, materials, textures, images;
    std::string scene = "0";  // the default scene; empty for none
    bool withScenes = true;   // false: no "scenes" (and no default scene)
    std::string version = "2.0";
    std::string extra;

    // A buffer view over `bytes`, appended to the buffer (4-aligned);
    // returns the view's index.
    int view(const std::string& bytes) {
        while (bin.size() % 4) bin += '\0';
        bufferViews.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(bin.size()) +
                              ",\"byteLength\":" + std::to_string(bytes.size()) + "}");
        bin += bytes;
        return static_cast<int>(bufferViews.size()) - 1;
    }
    // A buffer view over `bytes` and an accessor over all of it; returns the
    // accessor's index.
    int accessor(const std::string& bytes, int componentType, const std::string& type, size_t count,
                 const std::string& more = "") {
        const int v = view(bytes);
        accessors.push_back("{\"bufferView\":" + std::to_string(v) +
                            ",\"componentType\":" + std::to_string(componentType) +
                            ",\"count\":" + std::to_string(count) + ",\"type\":\"" + type + "\"" + more + "}");
        return static_cast<int>(accessors.size()) - 1;
    }
    // Float VEC3 (or VEC2 with components = 2) values.
    int floats(const std::vector<float>& values, int components = 3) {
        std::string bytes;
        for (float f : values) {
            uint32_t bits;
            memcpy(&bits, &f, sizeof(bits));
            appendLE(bytes, bits, 4);
        }
        return accessor(bytes, FLOAT, components == 2 ? "VEC2" : "VEC3", values.size() / components);
    }
    // Indices of the given component type.
    int indices(const std::vector<uint32_t>& values, int componentType = UNSIGNED_SHORT) {
        int size = componentType == UNSIGNED_BYTE ? 1 : componentType == UNSIGNED_SHORT ? 2 : 4;
        std::string bytes;
        for (uint32_t v : values) appendLE(bytes, v, size);
        return accessor(bytes, componentType, "SCALAR", values.size());
    }
    // A mesh of one primitive; `attributes` like "\"POSITION\":0".
    int mesh(const std::string& attributes, int indexAccessor = -1, int mode = -1, int material = -1) {
        std::string p = "{\"attributes\":{" + attributes + "}";
        if (indexAccessor >= 0) p += ",\"indices\":" + std::to_string(indexAccessor);
        if (mode >= 0) p += ",\"mode\":" + std::to_string(mode);
        if (material >= 0) p += ",\"material\":" + std::to_string(material);
        meshes.push_back("{\"primitives\":[" + p + "}]}");
        return static_cast<int>(meshes.size()) - 1;
    }

    // The JSON; the buffer in a data: URI, or at `bufferUri`, or (for GLB)
    // without a URI.
    std::string json(const std::string& bufferUri = "", bool glb = false) const {
        std::string out = "{\"asset\":{\"version\":\"" + version + "\"}";
        if (!bin.empty()) {
            out += ",\"buffers\":[{\"byteLength\":" + std::to_string(bin.size());
            if (!glb)
                out += ",\"uri\":\"" +
                       (bufferUri.empty() ? "data:application/octet-stream;base64," + base64(bin) : bufferUri) + "\"";
            out += "}]";
        }
        auto list = [&](const char* name, const std::vector<std::string>& items) {
            if (items.empty()) return;
            out += std::string(",\"") + name + "\":[";
            for (size_t i = 0; i < items.size(); i++) out += (i ? "," : "") + items[i];
            out += "]";
        };
        list("bufferViews", bufferViews);
        list("accessors", accessors);
        list("meshes", meshes);
        // Without nodes of its own the file places mesh 0 once.
        std::vector<std::string> n = nodes;
        std::vector<std::string> s = scenes;
        if (n.empty() && !meshes.empty()) n.push_back("{\"mesh\":0}");
        if (s.empty() && !n.empty() && withScenes) s.push_back("{\"nodes\":[0]}");
        list("nodes", n);
        list("scenes", s);
        if (!scene.empty() && !s.empty()) out += ",\"scene\":" + scene;
        list("materials", materials);
        list("textures", textures);
        list("images", images);
        return out + extra + "}";
    }

    // The same as a GLB file: header, JSON chunk, binary chunk.
    std::string glb() const {
        std::string text = json("", true);
        while (text.size() % 4) text += ' ';
        std::string data = bin;
        while (data.size() % 4) data += '\0';
        std::string out = "glTF";
        appendLE(out, 2, 4);
        appendLE(out, 12 + 8 + text.size() + (data.empty() ? 0 : 8 + data.size()), 4);
        appendLE(out, text.size(), 4);
        out += "JSON";
        out += text;
        if (!data.empty()) {
            appendLE(out, data.size(), 4);
            out += std::string("BIN\0", 4);
            out += data;
        }
        return out;
    }
};

// One triangle with normals and texture coordinates, all different.
inline Gltf oneTriangle(bool withNormals = true, bool withUVs = true) {
    Gltf g;
    int p = g.floats({0.5f, 0, 1, 1.5f, 0, 2, 0.5f, 1, 3});
    std::string attributes = "\"POSITION\":" + std::to_string(p);
    if (withNormals) attributes += ",\"NORMAL\":" + std::to_string(g.floats({0, 0, 1, 0, 0, 1, 0.6f, 0, 0.8f}));
    if (withUVs) attributes += ",\"TEXCOORD_0\":" + std::to_string(g.floats({0, 0, 1, 0, 0, 1}, 2));
    g.mesh(attributes);
    return g;
}

}  // namespace gltftest
