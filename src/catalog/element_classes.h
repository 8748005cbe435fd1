// The classes a scene file can name: the one table of class keywords, above
// every element family, and reading a scene file with it.
#pragma once

#include "scene/scene.h"
#include "scene/scene_element.h"
#include "scene/scene_parser.h"

// Creates the element of class keyword `keyword` and adds it to `scene`;
// null for a keyword that names no class ("GlobalSettings" is the scene's
// own settings object, which the parser handles itself).
SceneElement* createElement(const char* keyword, Scene& scene);

// Reads the scene file `filename` into `scene`, which should be empty; false
// after printing why it could not be read. `scene.files` lists the files it
// read or looked for, the scene file first.
// A strict read fails when any warning about a file the scene names (one
// that cannot be found or read, or content that is not understood) was
// printed. Frame sizes above `maxFrameSize` (in each direction) are refused.
// With `cache`, images, meshes and heightfields whose files and shaping
// properties are unchanged since the read the cache kept are taken over from
// it instead of being read and built again (their load messages are not
// printed again), and `scene.assets` lists everything the read used, for
// the caller to keep (AssetCache::keep) once the scene is the one shown.
bool loadScene(Scene& scene, const char* filename, bool strict = false,
               int maxFrameSize = DEFAULT_MAX_FRAME_SIZE, const AssetCache* cache = nullptr);
