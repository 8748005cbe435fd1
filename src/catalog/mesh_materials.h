// Shaders for the materials mesh files bring: once a scene is read, every
// node that shows its mesh's materials gets a shader per material, made
// from the material's colours and image.
#pragma once

#include "scene/scene.h"

// Gives each node whose mesh provides materials, and which shows them (the
// node has no shader, or the mesh says `materials true`), the shaders of
// those materials; they and their textures join the scene. A node without
// a shader of its own gets a plain grey one for faces without a material.
void giveNodesTheirMaterials(Scene& scene);
