// tinygltf (Debian's libtinygltf-dev) as this program builds it. The library
// is a header whose implementation is compiled once, in tiny_gltf_impl.cpp,
// instead of linking Debian's shared build of it: that build decodes images
// and reaches the file system on its own, and its settings must match the
// header's in every file that includes it. Every file that uses tinygltf
// includes this header and no other way to it.
//
// What the settings take away from the library:
// - image decoding and encoding: the reader wants only the URIs of images;
//   textures are read later by the program's own image loader;
// - opening image files at all: an image named by URI keeps its URI only;
// - any file access of its own: the reader hands it callbacks that open
//   regular files inside the model's folder and nothing else, and refuse
//   every write.
#pragma once

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS

#include <tiny_gltf.h>
