// The Wavefront OBJ reader: the vertex positions, normals, texture
// coordinates and faces of a mesh file, as plain arrays. Faces of more than
// three corners are split into triangles: convex ones into fans, others by
// ear clipping (io/polygon_triangulation.h).
#pragma once

#include <cstddef>

#include "io/mesh_data.h"

// What a read found besides the mesh, so that a file without faces can be
// told from one that is no OBJ file at all. Lines are counted as read
// (pieces of long lines as lines of their own); comments and blank lines
// count nowhere.
struct ObjReadSummary {
    size_t records = 0;     // lines that start with an OBJ keyword, read or skipped
    size_t otherLines = 0;  // lines that start with anything else
};

// Reads the OBJ file `filename` into `data`, replacing what it held. Only
// regular files are read. Records that cannot be read, or that name elements
// the file does not have, are skipped, and one warning on standard output
// tells how many lines were skipped and which came first. Coordinates that
// are not finite count as malformed, and at most 2^28 elements of each kind
// are read. When the file cannot be opened or read, prints a warning, leaves
// `data` empty (without the placeholders) and returns false. `summary`, when
// given, receives the counts of lines.
bool readObjFile(const char* filename, MeshData& data, ObjReadSummary* summary = nullptr);

// The same for OBJ text already in memory (`length` bytes, which may hold
// zero bytes); `filename` names it in messages.
bool readObjText(const char* text, size_t length, const char* filename, MeshData& data,
                 ObjReadSummary* summary = nullptr);
