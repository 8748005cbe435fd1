// The Wavefront OBJ reader: the vertex positions, normals, texture
// coordinates and faces of a mesh file, as plain arrays. Faces of more than
// three corners are split into fans of triangles.
#pragma once

#include "io/mesh_data.h"

// Reads the OBJ file `filename` into `data`, replacing what it held. Only
// regular files are read. Records that cannot be read, or that name elements
// the file does not have, are skipped, and one warning on standard output
// tells how many lines were skipped and which came first. Coordinates that
// are not finite count as malformed, and at most 2^28 elements of each kind
// are read. When the file cannot be opened or read, prints a warning, leaves
// `data` empty (without the placeholders) and returns false.
bool readObjFile(const char* filename, MeshData& data);
