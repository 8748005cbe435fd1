// The one compilation of tinygltf's implementation, with the settings of
// tiny_gltf_setup.h.
//
// Without its own file access the library's writing functions still name
// std::ofstream, which it then fails to include; they are never called.
#include <fstream>

#define TINYGLTF_IMPLEMENTATION
#include "io/tiny_gltf_setup.h"
