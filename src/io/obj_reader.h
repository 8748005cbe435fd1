// The Wavefront OBJ reader: the vertex positions, normals, texture
// coordinates and faces of a mesh file, as plain arrays. Faces of more than
// three corners are split into triangles: convex ones into fans, others by
// ear clipping (io/polygon_triangulation.h).
#pragma once

#include <cstddef>

#include "io/mesh_data.h"

// The longest line read whole: a face of a hundred thousand corners fits
// many times over. A longer line that is not a comment is skipped as
// malformed (its first part is only looked at for the counts below), so
// that no line takes more memory than this.
const size_t MAX_OBJ_LINE_LENGTH = size_t(1) << 22;

// What a read found besides the mesh, so that a file without faces can be
// told from one that is no OBJ file at all. Lines end at their line ends
// ('\n'); comments and blank lines count nowhere.
struct ObjReadSummary {
    size_t records = 0;     // lines that start with an OBJ keyword, read or skipped
    size_t otherLines = 0;  // lines that start with anything else
};

// Reads the OBJ file `filename` into `data`, replacing what it held. Only
// regular files are read. Records that cannot be read, or that name elements
// the file does not have, are skipped, and one warning on standard output
// tells how many lines were skipped and which came first. Lines longer than
// MAX_OBJ_LINE_LENGTH and lines holding a zero byte count as malformed
// (comments excepted). Coordinates that
// are not finite count as malformed, and at most 2^28 elements of each kind
// are read. When the file cannot be opened or read, prints a warning, leaves
// `data` empty (without the placeholders) and returns false. `summary`, when
// given, receives the counts of lines.
bool readObjFile(const char* filename, MeshData& data, ObjReadSummary* summary = nullptr);

// The same for OBJ text already in memory (`length` bytes, which may hold
// zero bytes); `filename` names it in messages.
bool readObjText(const char* text, size_t length, const char* filename, MeshData& data,
                 ObjReadSummary* summary = nullptr);

// Large files are read in stretches of whole lines at once, on several
// threads, and the stretches then joined; the result is that of a read of
// the whole file in one go. This reads text in `stretches` stretches
// (for the tests; text too large for stretches is read in one).
bool readObjTextInStretches(const char* text, size_t length, size_t stretches, const char* filename, MeshData& data,
                            ObjReadSummary* summary = nullptr);
