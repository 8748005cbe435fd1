// The Wavefront OBJ reader: the vertex positions, normals, texture
// coordinates and faces of a mesh file, as plain arrays. Faces of more than
// three corners are split into fans of triangles; what a mesh makes of them
// (box, normals, search tree) is up to its builder.
#pragma once

#include <vector>

#include "math/vector.h"

// One triangle of a face: per corner the file's 1-based indices into the
// lists of ObjData.
struct ObjTriangle {
    int v[3];  // vertices: at least 1
    int t[3];  // texture coordinates; 0 where the corner names none
    int n[3];  // normals; 0 where the corner names none. Unchecked (and not
               // to be used) when the file has no normals at all.
};

// What an OBJ file holds. Each list starts with a zero vector at index 0, so
// that a file index addresses its element directly and index 0 (a part a
// face corner leaves out) refers to a zero vector. Every index of a triangle
// lies within its list, as described above.
struct ObjData {
    std::vector<Vector> vertices;
    std::vector<Vector> normals;    // as the file gives them, not normalized
    std::vector<Vector> texCoords;  // u in x, v in y, z = 0
    std::vector<ObjTriangle> triangles;

    // Whether the file has normals of its own (a vn line was read).
    bool hasNormals() const { return normals.size() > 1; }
};

// Reads the OBJ file `filename` into `data`, replacing what it held. Only
// regular files are read. Records that cannot be read, or that name elements
// the file does not have, are skipped, and one warning on standard output
// tells how many lines were skipped and which came first. Coordinates that
// are not finite count as malformed, and at most 2^28 elements of each kind
// are read. When the file cannot be opened or read, prints a warning, leaves
// `data` empty (without the placeholders) and returns false.
bool readObjFile(const char* filename, ObjData& data);
