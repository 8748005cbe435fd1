// How a mesh file's material becomes our shaders:
// - the surface is Phong: the diffuse colour Kd, or the diffuse image map_Kd
//   (v counted from the image's bottom, as OBJ files count it), a highlight
//   of exponent Ns as strong as the brightest channel of Ks (none when Ks
//   is black or Ns is not positive);
// - illumination models 3, 5 and 8 (reflection) add a mirror, blended in
//   by Ks;
// - a transparency below 1 (d < 1, Tr > 0) lets the rest through a
//   refraction of index Ni, blended in by 1 - d.
#include "catalog/mesh_materials.h"

#include <algorithm>
#include <map>
#include <vector>

#include "geometry/mesh.h"
#include "geometry/node.h"
#include "shading/layered.h"
#include "shading/shaders.h"
#include "shading/textures.h"

namespace {

// The grey of faces that name no material.
const Color PLAIN_GREY = Color(0.8f, 0.8f, 0.8f);

Shader* shaderOf(Scene& scene, const MeshMaterial& material, const std::shared_ptr<const Bitmap>& image) {
    Phong* surface = scene.add(new Phong);
    surface->color = material.diffuse;
    if (image) {
        BitmapTexture* texture = scene.add(new BitmapTexture);
        texture->bitmap = image;
        texture->flipV = material.vFromBottom;
        surface->texture = texture;
    }
    const Color& ks = material.specular;
    const float highlight = std::max(ks.r, std::max(ks.g, ks.b));
    surface->exponent = material.shininess > 0 ? material.shininess : 1;
    surface->specularMultiplier = material.shininess > 0 ? std::max(highlight, 0.0f) : 0;

    const int model = material.illumination;
    const bool mirror = (model == 3 || model == 5 || model == 8) && highlight > 0;
    const bool seeThrough = material.opacity < 1;
    if (!mirror && !seeThrough) return surface;

    Layered* layered = scene.add(new Layered);
    layered->addLayer(surface, Color(1, 1, 1), nullptr);
    if (mirror) layered->addLayer(scene.add(new Reflection), ks, nullptr);
    if (seeThrough) {
        Refraction* refraction = scene.add(new Refraction);
        refraction->ior = material.refractionIndex > 0 ? material.refractionIndex : 1;
        const float through = 1 - std::max(0.0f, material.opacity);
        layered->addLayer(refraction, Color(through, through, through), nullptr);
    }
    return layered;
}

}  // namespace

void giveNodesTheirMaterials(Scene& scene) {
    std::map<const Mesh*, std::vector<Shader*>> made;
    Shader* plain = nullptr;
    for (Node* node : scene.nodes) {
        const Mesh* mesh = dynamic_cast<const Mesh*>(node->geometry);
        if (!mesh || !mesh->providesMaterials()) continue;
        if (node->shader && mesh->showMaterials != 1) continue;
        std::vector<Shader*>& shaders = made[mesh];
        if (shaders.empty()) {
            for (size_t i = 0; i < mesh->materials.size(); i++) {
                const std::shared_ptr<const Bitmap> image =
                    i < mesh->materialImages.size() ? mesh->materialImages[i] : nullptr;
                shaders.push_back(shaderOf(scene, mesh->materials[i], image));
            }
        }
        node->materialShaders = shaders;
        if (!node->shader) {
            if (!plain) {
                Phong* grey = scene.add(new Phong);
                grey->color = PLAIN_GREY;
                grey->specularMultiplier = 0;
                plain = grey;
            }
            node->shader = plain;
        }
    }
}
