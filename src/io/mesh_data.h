// A triangle mesh as a reader of a mesh file gives it: plain arrays of
// positions, normals, texture coordinates and triangles, and the materials
// the file names. What a mesh makes of them (box, normals, search tree,
// shaders) is up to its builder.
#pragma once

#include <string>
#include <vector>

#include "math/color.h"
#include "math/vector.h"

// One triangle: per corner 1-based indices into the lists of MeshData.
struct MeshTriangle {
    int v[3];  // vertices: at least 1
    int t[3];  // texture coordinates; 0 where the corner names none
    int n[3];  // normals; 0 where the corner names none. Unchecked (and not
               // to be used) when the file has no normals at all.
    int material = -1;  // index into MeshData::materials; -1: none
};

// A surface description a mesh file gives for some of its triangles.
struct MeshMaterial {
    std::string name;
    Color diffuse = Color(0.8f, 0.8f, 0.8f);
    // The image of the diffuse colour, resolved against the file that named
    // it; empty for none.
    std::string diffuseMap;
    // Or the image stored in the mesh file itself: an index into
    // MeshData::embeddedImages; -1 for none.
    int embeddedMap = -1;
    Color specular = Color(0, 0, 0);
    float shininess = 0;   // the specular exponent
    float opacity = 1;     // 1: opaque
    float refractionIndex = 1;
    int illumination = -1; // the file's illumination model; -1: not given
    // Whether texture coordinate v counts from the bottom of the image (as
    // OBJ files do), rather than from its top row as our images are indexed.
    bool vFromBottom = false;
};

// An image stored inside a mesh file (a glTF buffer view or data: URI),
// still encoded as the file holds it.
struct EmbeddedImage {
    std::string name;  // for messages: the file and the image's index in it
    std::vector<unsigned char> bytes;
};

// Each list starts with a zero vector at index 0, so that a file index
// addresses its element directly and index 0 (a part a face corner leaves
// out) refers to a zero vector. Every index of a triangle lies within its
// list.
struct MeshData {
    std::vector<Vector> vertices;
    std::vector<Vector> normals;    // as the file gives them, not normalized
    std::vector<Vector> texCoords;  // u in x, v in y, z = 0
    std::vector<MeshTriangle> triangles;
    std::vector<MeshMaterial> materials;
    std::vector<EmbeddedImage> embeddedImages;
    // Whether faces of the file ask for materials, whether or not they are
    // defined anywhere (materials may be empty).
    bool namesMaterials = false;
    // Warnings the reader printed about the file (records it skipped as not
    // understood, material libraries it could not read, ...).
    int warnings = 0;
    // The other files read for the mesh (material libraries), found or not.
    std::vector<std::string> referencedFiles;
    // Files whose bytes became part of the geometry besides the mesh file
    // (a glTF model's buffer files), as far as they were read.
    std::vector<std::string> bufferFiles;

    // Whether the file has normals of its own.
    bool hasNormals() const { return normals.size() > 1; }
    // Empties every list (the placeholders too) and the counts.
    void clear() {
        vertices.clear();
        normals.clear();
        texCoords.clear();
        triangles.clear();
        materials.clear();
        embeddedImages.clear();
        namesMaterials = false;
        warnings = 0;
        referencedFiles.clear();
        bufferFiles.clear();
    }
};
