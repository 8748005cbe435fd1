// The Wavefront material library reader: the materials an OBJ file's
// `mtllib` names, with their diffuse and specular colours, shininess,
// transparency, illumination model and diffuse image.
#pragma once

#include <string>
#include <vector>

#include "io/mesh_data.h"

// Appends the materials of the MTL file `path` to `materials`. Image names
// are resolved against the library's folder ('\' counts as a separator, as
// files made on Windows write it). Lines that cannot be read are skipped
// and counted in `skipped`. At most MAX_MATERIALS materials are kept. False,
// printing nothing, when the file cannot be opened or read (only regular
// files are).
bool readMtlFile(const std::string& path, std::vector<MeshMaterial>& materials, int& skipped);

// Materials beyond this many in one mesh are ignored.
const size_t MAX_MATERIALS = 65536;
