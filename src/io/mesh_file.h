// One entry for every mesh file: the format is told by the file's content,
// whatever its name, and the reader of that format fills the MeshData.
#pragma once

#include "io/mesh_data.h"

// Reads the mesh file `path` into `data`, replacing what it held. The
// format, in this order of tests:
// - "ply" and a line end at the start: PLY (io/ply_reader.h);
// - "glTF" at the start (binary glTF), or a JSON object (first character
//   '{', after blanks and a UTF-8 byte-order mark) that names "asset": glTF;
// - a size of 84 bytes plus 50 for each triangle the count at byte 80
//   declares: binary STL, even when it begins with "solid"
//   (io/stl_reader.h);
// - a UTF-16 byte-order mark (FF FE or FE FF): OBJ text in UTF-16, read as
//   its UTF-8 form;
// - "solid" and a first word "facet" or "endsolid" on the next line that is
//   not blank: ASCII STL;
// - a zero byte within the first 4096 bytes: a binary file in no format
//   read;
// - anything else: OBJ (io/obj_reader.h), which has no mark of its own.
//
// Every message goes to standard output and names the file:
// - a file that cannot be opened or read, or that its reader refuses: the
//   reader's warning; `data` is left empty and the result is false;
// - a file in none of the formats read (an OBJ read that finds lines but no
//   OBJ record among them, or a format without a reader in this build):
//   "Warning: mesh file `%s' is in no format Quorin reads (...)" with the
//   formats read; `data` is left empty and the result is false;
// - a file read without a single triangle: "Warning: mesh file `%s' has no
//   triangles"; the (empty) mesh data is kept and the result is true.
bool readMeshFile(const char* path, MeshData& data);
