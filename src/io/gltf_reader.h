// The glTF 2.0 reader: the triangles of a .gltf (JSON) or .glb (binary) file
// in this program's coordinates, and the base colours of their materials,
// as plain arrays.
//
// What is read: the meshes that the nodes of the file's default scene place
// (every root node when it names no default scene), each node's matrix or
// translation, rotation and scale applied down the hierarchy; a mesh that
// two nodes place is emitted twice. Of each primitive: triangle lists,
// strips and fans (points and lines are skipped without a word), indexed
// or not, with POSITION and the optional NORMAL and TEXCOORD_0, sparse
// accessors applied. Skins, morph targets and animations are not: a mesh
// is read as it rests.
//
// Coordinates: glTF is right-handed, +Y up, its viewer looking along -Z at
// the model's front; this program's world is left-handed, +Y up, the
// unrotated camera looking along +Z. The reader negates z (positions and
// normals) and reverses every triangle's winding: the model is not
// mirrored, its front faces the unrotated camera, and the geometric normal
// (B - A) x (C - A) stays on the outer side. Texture coordinates are kept as
// the file gives them: glTF's v grows downward from the image's top edge,
// and the program's image lookup takes row v * height counted from the top.
//
// Materials: one MeshMaterial per glTF material, in the file's order:
// diffuse is the base colour factor (linear RGB, as given), opacity its
// alpha when the material blends, diffuseMap the image URI of the base
// colour texture resolved against the file's folder. Images stored inside
// the file (in a buffer or a data: URI) are not read: such a material keeps
// an empty diffuseMap, and a warning says so.
//
// Files: buffers come from data: URIs, the GLB's own binary chunk or files
// inside the model's folder tree: a URI that is absolute or climbs out with
// ".." is refused (for a texture: not used). Symbolic links inside the
// folder are followed, as for every file the program opens. Nothing is
// ever written.
//
// Failures: every index, offset, stride and count is checked against the
// arrays and buffers it addresses before use. A file that cannot be read,
// is damaged or needs what is not supported (glTF 1, compressed geometry)
// gets one warning on standard output naming the file and the reason;
// `data` is then left empty and the result is false.
#pragma once

#include <cstddef>

#include "io/mesh_data.h"

// At most this many triangles, and as many vertices, are read from one file:
// nodes can place one mesh any number of times, so the file's size alone
// does not bound them.
const size_t GLTF_MAX_ELEMENTS = size_t(1) << 25;

// Reads the glTF file `path` into `data`, replacing what it held.
bool readGltfFile(const char* path, MeshData& data);
// The same with another bound on the triangles and vertices read (at most
// 2^30).
bool readGltfFile(const char* path, MeshData& data, size_t maxElements);
