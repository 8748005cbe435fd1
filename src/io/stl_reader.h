// The STL reader: the triangles of an STL mesh file, ASCII or binary, as
// plain arrays. Corners at exactly the same place share one vertex, so that
// the mesh's own vertex normals are smooth across facets; the facet normals
// of the file are not used (the mesh computes its normals from the corner
// order), and texture coordinates there are none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/mesh_data.h"

// Whether a file of `size` bytes that starts with `start` (its first
// `length` bytes) is a binary STL file: at least 84 bytes, an 80-byte
// header, a little-endian 32-bit triangle count and exactly 50 bytes for
// each triangle. Many binary files begin with "solid" as ASCII ones do;
// only the size tells them apart.
bool isBinaryStl(uint64_t size, const unsigned char* start, size_t length);

// Reads the STL file `filename` into `data`, replacing what it held. Only
// regular files are read. Binary when isBinaryStl says so, otherwise ASCII:
// one or more "solid ... endsolid" blocks of facets ("facet normal ...",
// "outer loop", three or more "vertex x y z" lines, "endloop", "endfacet";
// keywords in any case). A file that is neither, holds more than 2^28
// triangles, or breaks that structure (including one that ends early) is
// refused: one warning on standard output says why, `data` is left empty
// (without the placeholders) and the result is false. Facets with a
// coordinate that is not finite are dropped, with one warning that counts
// them.
bool readStlFile(const char* filename, MeshData& data);
