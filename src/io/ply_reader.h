// The PLY reader: vertex positions, normals and texture coordinates and the
// faces of a PLY mesh file (ASCII, binary little-endian or big-endian), as
// plain arrays. Faces of more than three corners are split into triangles
// like OBJ faces (io/polygon_triangulation.h).
//
// Read: the element "vertex" with the properties x, y and z, and when
// present nx, ny and nz (the normals) and a pair of texture coordinates
// (u and v, s and t, texture_u and texture_v, or texture_s and texture_t);
// the element "face" with a list property "vertex_indices" or
// "vertex_index". Every other element and property is read past. Property
// types: char, uchar, short, ushort, int, uint, float and double, and the
// names int8, uint8, int16, uint16, int32, uint32, float32 and float64; the
// count and the items of a list may be of any of them, as declared.
#pragma once

#include "io/mesh_data.h"

// Reads the PLY file `filename` into `data`, replacing what it held. Only
// regular files are read. A file whose header cannot be read, whose counts
// promise more than the file holds or more than 2^28 vertices or triangles,
// or whose data ends early or holds something other than numbers where
// numbers belong, is refused: one warning on standard output says why,
// `data` is left empty (without the placeholders) and the result is false.
// Faces that name a vertex the file does not have, or one whose position is
// not finite, are dropped, with one warning that counts them; faces of fewer
// than three corners are ignored.
bool readPlyFile(const char* filename, MeshData& data);
