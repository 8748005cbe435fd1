// Triangle meshes: what follows reading a mesh file (recentering, the box,
// face and vertex normals, the kd-tree), the mesh's intersection with smooth
// normals and bump mapping, and its properties.
#include "geometry/mesh.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "geometry/kdtree.h"
#include "io/asset_cache.h"
#include "io/image_reader.h"
#include "io/utilities.h"
#include "scene/scene_element.h"
#include "scene/text_reader.h"

namespace {

const char MSG_CANNOT_FIND_MESH[] = "Warning: Cannot find mesh file `%s'\n";
const char MSG_CANNOT_LOAD_BUMP[] = "Warning: cannot load bump map `%s'\n";
const char MSG_LOADED[] = "Loaded %s: %d triangles\n";
const char MSG_FIT_AFTER_FILE[] = "Warning: Mesh `%s': `fit' must come before `file' to take effect\n";
const char MSG_KD_TIME[] = "KD tree took %d ms\n";
const char MSG_KD_BUDGET[] =
    "Warning: mesh file `%s': the kd-tree build reached its work limit (many overlapping faces); "
    "the cells beyond it stay uncut, so rays through them test more triangles\n";

// Meshes with more triangles than this get a kd-tree.
const size_t KD_TREE_MIN_TRIANGLES = 20;

}  // namespace

bool normalizeSafely(Vector& v) {
    double len = v.length();
    if (len > 0 && std::isfinite(len)) {
        v.scale(1.0 / len);
        return true;
    }
    double m = std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
    if (!(m > 0) || !std::isfinite(m)) return false;
    v.scale(1.0 / m);
    v.scale(1.0 / v.length());
    return true;
}

Mesh::Mesh() { bbox.makeEmpty(); }

Mesh::~Mesh() = default;

void Mesh::registerProperties(SceneParser& parser) {
    parser.addBoolProp("isSmooth", &isSmooth);
    parser.addFloatProp("bumpScaling", &bumpScaling);
    parser.addBoolProp("useKDTree", &useKDTree);
    parser.addBoolProp("recenter", &recenter);
}

bool Mesh::setProperty(SceneParser& parser, const char* name, char* value) {
    if (Geometry::setProperty(parser, name, value)) return true;
    if (!strcmp(name, "file")) {
        fileNamed = true;
        if (!parser.resolveFullPath(value)) {
            printf(MSG_CANNOT_FIND_MESH, value);
            parser.fileWarning();
            return true;
        }
        // A file unchanged since the last read of the scene, built with the
        // same shaping properties, is taken over as that read built it. Its
        // reader's warnings were printed then; they still count.
        AssetReuse* reuse = parser.assetReuse();
        AssetKey key;
        std::shared_ptr<const MeshAsset> kept;
        if (reuse) {
            key = assetKeyOf("mesh", value, shapeOfFile());
            kept = reuse->find<MeshAsset>(key);
        }
        bool loaded = true;
        if (kept)
            takeOver(*kept);
        else
            loaded = loadFromFile(value);
        if (!loaded || readProblems > 0) parser.fileWarning();
        if (!loaded) return true;
        loadMaterialImages(parser);
        if (reuse && !kept) {
            std::vector<std::string> alsoRead = referencedFiles;
            alsoRead.insert(alsoRead.end(), bufferFiles.begin(), bufferFiles.end());
            reuse->add(key, asset(), alsoRead);
        }
        return true;
    }
    if (!strcmp(name, "materials")) {
        showMaterials = strcmp(value, "false") == 0 || strcmp(value, "0") == 0 ? 0 : 1;
        return true;
    }
    if (!strcmp(name, "fit")) {
        double size;
        const char* text = value;
        if (!readFiniteDouble(text, size)) throw SyntaxError("Invalid double");
        if (!(size > 0)) throw SyntaxError("fit must be positive");
        fit = size;
        if (fileNamed) printf(MSG_FIT_AFTER_FILE, this->name);
        return true;
    }
    if (!strcmp(name, "bump")) {
        // Through the scene's image cache: a file named by several meshes
        // and textures is read once, and the cache reports a failed load.
        if (parser.resolveFullPath(value)) {
            prepareBumpMap(parser.loadImage(value).get());
        } else {
            printf(MSG_CANNOT_LOAD_BUMP, value);
            parser.fileWarning();
        }
        return true;
    }
    return false;
}

bool Mesh::getBounds(BBox& box) const {
    if (!(bbox.vmin.x <= bbox.vmax.x && bbox.vmin.y <= bbox.vmax.y && bbox.vmin.z <= bbox.vmax.z)) return false;
    box = bbox;
    return true;
}

std::string Mesh::getName() const {
    char buffer[200];
    snprintf(buffer, sizeof(buffer), "Mesh with %d vertices, %d triangles\n", static_cast<int>(vertices.size()),
             static_cast<int>(triangles.size()));
    return buffer;
}

void Mesh::loadMaterialImages(SceneParser& parser) {
    for (const std::string& file : referencedFiles) parser.noteFile(file.c_str());
    for (const std::string& file : bufferFiles) parser.noteFile(file.c_str());
    materialImages.assign(materials.size(), nullptr);
    for (size_t i = 0; i < materials.size(); i++) {
        const std::string& path = materials[i].diffuseMap;
        if (path.empty()) continue;
        parser.noteFile(path.c_str());
        // Through the scene's image cache, which reports a file that does not
        // load; the material then keeps its plain colour.
        materialImages[i] = parser.loadImage(path.c_str());
    }
    decodeStoredImages();
    for (int i = 0; i < storedImageProblems; i++) parser.fileWarning();
    for (size_t i = 0; i < materials.size() && i < showsStoredImage.size(); i++)
        if (showsStoredImage[i]) materialImages[i] = storedImages[i];
}

void Mesh::decodeStoredImages() {
    // Images stored in the file: each decoded once, whichever materials
    // share it. The decoder's message names the file and the image. Taken
    // over from an earlier read, they are decoded already.
    if (embeddedImages.empty()) return;
    storedImages.assign(materials.size(), nullptr);
    showsStoredImage.assign(materials.size(), 0);
    storedImageProblems = 0;
    std::vector<std::shared_ptr<const Bitmap>> decoded(embeddedImages.size());
    std::vector<char> tried(embeddedImages.size(), 0);
    for (size_t i = 0; i < materials.size(); i++) {
        const int index = materials[i].embeddedMap;
        if (index < 0 || static_cast<size_t>(index) >= embeddedImages.size()) continue;
        if (!tried[index]) {
            tried[index] = 1;
            const EmbeddedImage& stored = embeddedImages[index];
            auto image = std::make_shared<Bitmap>();
            if (loadImageData(*image, stored.bytes.data(), stored.bytes.size(), stored.name.c_str()))
                decoded[index] = std::move(image);
            else
                storedImageProblems++;
        }
        storedImages[i] = decoded[index];
        showsStoredImage[i] = 1;
    }
    embeddedImages = std::vector<EmbeddedImage>();
}

std::shared_ptr<const MeshAsset> Mesh::asset() const {
    auto built = std::make_shared<MeshAsset>();
    built->vertices = vertices;
    built->normals = normals;
    built->uvs = uvs;
    built->triangles = triangles;
    built->materials = materials;
    built->namesMaterials = namesMaterials;
    built->hasNormals = hasNormals;
    built->bbox = bbox;
    built->root = root;
    built->referencedFiles = referencedFiles;
    built->bufferFiles = bufferFiles;
    built->readProblems = readProblems;
    built->storedImages = storedImages;
    built->showsStoredImage = showsStoredImage;
    built->storedImageProblems = storedImageProblems;
    return built;
}

void Mesh::takeOver(const MeshAsset& built) {
    clearMesh();
    vertices = built.vertices;
    normals = built.normals;
    uvs = built.uvs;
    triangles = built.triangles;
    materials = built.materials;
    namesMaterials = built.namesMaterials;
    hasNormals = built.hasNormals;
    bbox = built.bbox;
    root = built.root;
    referencedFiles = built.referencedFiles;
    bufferFiles = built.bufferFiles;
    readProblems = built.readProblems;
    storedImages = built.storedImages;
    showsStoredImage = built.showsStoredImage;
    storedImageProblems = built.storedImageProblems;
    notePlainFaces();
}

std::string Mesh::shapeOfFile() const {
    // Everything finishLoading reads besides the file; isSmooth, the bump
    // map and the materials setting are used as the mesh is hit.
    char text[96];
    snprintf(text, sizeof(text), "recenter %d fit %.17g useKDTree %d normals %d", recenter ? 1 : 0, fit,
             useKDTree ? 1 : 0, generateNormals ? 1 : 0);
    return text;
}

void Mesh::clearMesh() {
    materials.clear();
    namesMaterials = false;
    materialImages.clear();
    referencedFiles.clear();
    bufferFiles.clear();
    embeddedImages.clear();
    storedImages.clear();
    showsStoredImage.clear();
    storedImageProblems = 0;
    readProblems = 0;
    vertices.clear();
    normals.clear();
    uvs.clear();
    triangles.clear();
    bumpDirections.clear();
    root.reset();
    bbox.makeEmpty();
    plainFaces = false;
}

void Mesh::notePlainFaces() {
    plainFaces = uvs.size() == 1 && uvs[0].x == 0 && uvs[0].y == 0 &&
                 std::all_of(triangles.begin(), triangles.end(), [](const Triangle& t) { return t.material == -1; });
}

// ---------------------------------------------------------------------------
// Loading

bool Mesh::loadFromFile(const char* filename) {
    clearMesh();
    MeshData data;
    if (!readMeshFile(filename, data)) return false;
    // What the file gave besides the geometry, kept aside: building from
    // the data starts from a cleared mesh.
    std::vector<std::string> alsoRead = std::move(data.referencedFiles);
    std::vector<std::string> buffers = std::move(data.bufferFiles);
    std::vector<EmbeddedImage> stored = std::move(data.embeddedImages);
    const int problems = data.warnings;
    buildFromData(std::move(data), filename);
    readProblems = problems;
    referencedFiles = std::move(alsoRead);
    bufferFiles = std::move(buffers);
    embeddedImages = std::move(stored);
    return true;
}

void Mesh::buildFromData(MeshData&& data, const char* filename) {
    clearMesh();
    hasNormals = data.hasNormals();
    std::vector<Vector> cornerNormals = std::move(data.normals);
    uvs = SharedArray<Vector>(std::move(data.texCoords));
    materials = std::move(data.materials);
    namesMaterials = data.namesMaterials;
    // A zero normal stays zero and is ignored where it is used.
    for (Vector& n : cornerNormals) normalizeSafely(n);

    printf(MSG_LOADED, filename, static_cast<int>(data.triangles.size()));
    finishLoading(filename, std::move(data.vertices), std::move(cornerNormals), std::move(data.triangles));
}

namespace {

// The box around every vertex a triangle uses.
BBox boxAround(const std::vector<Vector>& corners, const std::vector<Triangle>& faces) {
    BBox box;
    box.makeEmpty();
    for (const Triangle& t : faces)
        for (int k = 0; k < 3; k++) box.add(corners[t.v[k]]);
    return box;
}

}  // namespace

void Mesh::finishLoading(const char* filename, std::vector<Vector>&& corners, std::vector<Vector>&& cornerNormals,
                         std::vector<Triangle>&& faces) {
    size_t n = corners.size();
    if (recenter && n > 1) {
        Vector sum(0, 0, 0);
        for (size_t i = 1; i < n; i++) sum += corners[i];
        Vector average = sum * (1.0 / static_cast<double>(n - 1));
        for (size_t i = 1; i < n; i++) corners[i] -= average;
    }
    bbox = boxAround(corners, faces);
    // `fit` scales and moves the model so that its box is centred at the
    // origin with its largest side `fit` long. A model of one point, or one
    // too large to measure, stays as it is.
    if (fit > 0 && bbox.vmin.x <= bbox.vmax.x && bbox.vmin.y <= bbox.vmax.y && bbox.vmin.z <= bbox.vmax.z) {
        const Vector size = bbox.vmax - bbox.vmin;
        const double largest = std::max(size.x, std::max(size.y, size.z));
        if (largest > 0 && std::isfinite(largest)) {
            const Vector centre = bbox.vmin * 0.5 + bbox.vmax * 0.5;
            const double scale = fit / largest;
            // A uniform scale keeps every normal's direction.
            for (size_t i = 1; i < corners.size(); i++) corners[i] = (corners[i] - centre) * scale;
            bbox = boxAround(corners, faces);
        }
    }

    if (!hasNormals && generateNormals) {
        cornerNormals.clear();
        cornerNormals.reserve(corners.size());
        adviseLargePages(cornerNormals.data(), cornerNormals.capacity() * sizeof(Vector));
        cornerNormals.assign(corners.size(), Vector(0, 0, 0));
        for (Triangle& t : faces) {
            // A degenerate triangle adds nothing.
            const Vector fn = faceNormalOf(corners.data(), t);
            for (int k = 0; k < 3; k++) {
                t.n[k] = t.v[k];
                cornerNormals[t.v[k]] += fn;
            }
        }
        // Normals that cancel out stay zero; intersection then falls back to
        // the face normal.
        for (size_t i = 1; i < cornerNormals.size(); i++) normalizeSafely(cornerNormals[i]);
        hasNormals = true;
    }
    vertices = SharedArray<Vector>(std::move(corners));
    normals = SharedArray<Vector>(std::move(cornerNormals));
    triangles = SharedArray<Triangle>(std::move(faces));
    notePlainFaces();

    if (triangles.size() > KD_TREE_MIN_TRIANGLES && useKDTree) buildKDTree(filename);
}

void Mesh::buildKDTree(const char* filename) {
    auto start = std::chrono::steady_clock::now();
    root.reset();
    auto tree = std::make_shared<KDTree>();
    const bool withinBudget = tree->build(*this);
    root = std::move(tree);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    printf(MSG_KD_TIME, static_cast<int>(elapsed.count()));
    if (!withinBudget) printf(MSG_KD_BUDGET, filename);
}

// ---------------------------------------------------------------------------
// Bump maps

void Mesh::prepareBumpMap(const char* filename) {
    Bitmap source;
    prepareBumpMap(loadImageFile(source, filename) ? &source : nullptr);
}

void Mesh::prepareBumpMap(const Bitmap* image) {
    hasBump = true;
    bump.freeMem();
    // Without an image the map stays empty: no bumps.
    if (image && image->isOK()) {
        const Bitmap& source = *image;
        int W = source.getWidth(), H = source.getHeight();
        bump.generateEmptyImage(W, H);
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                float here = source.getPixel(x, y).intensity();
                float right = source.getPixel((x + 1) % W, y).intensity();
                float below = source.getPixel(x, (y + 1) % H).intensity();
                bump.setPixel(x, y, Color(here - right, here - below, 0));
            }
        }
    }
    computeBumpDirections();
}

void Mesh::computeBumpDirections() {
    bumpDirections.resize(triangles.size());
    for (size_t i = 0; i < triangles.size(); i++) {
        const Triangle& t = triangles[i];
        Vector& dNdx = bumpDirections[i].dNdx;
        Vector& dNdy = bumpDirections[i].dNdy;
        Vector AB = uvs[t.t[1]] - uvs[t.t[0]];
        Vector AC = uvs[t.t[2]] - uvs[t.t[0]];
        // p AB + q AC = X by Cramer's rule, for X = (1, 0) and X = (0, 1).
        double Dcr = AB.x * AC.y - AB.y * AC.x;
        double px = 0, qx = 0, py = 0, qy = 0;
        if (std::fabs(Dcr) >= 1e-9) {
            px = AC.y / Dcr;
            qx = -AB.y / Dcr;
            py = -AC.x / Dcr;
            qy = AB.x / Dcr;
        }
        Vector AB3D = vertices[t.v[1]] - vertices[t.v[0]];
        Vector AC3D = vertices[t.v[2]] - vertices[t.v[0]];
        dNdx = AB3D * px + AC3D * qx;
        dNdy = AB3D * py + AC3D * qy;
        // A degenerate mapping has no direction: the bump map leaves such a
        // triangle's normal alone.
        if (!normalizeSafely(dNdx)) dNdx.makeZero();
        if (!normalizeSafely(dNdy)) dNdy.makeZero();
    }
}

// ---------------------------------------------------------------------------
// Intersection

void Mesh::fillHitRecord(const Ray& ray, int i, double dist, double lambda2, double lambda3, IntersectionInfo* info,
                         const KDRecord* record) const {
    info->p = ray.start + ray.dir * dist;
    info->geometry = const_cast<Mesh*>(this);
    info->dist = dist;
    if (plainFaces) {
        // What the zero placeholder gives every corner, weighted.
        info->material = -1;
        info->u = 0;
        info->v = 0;
    } else {
        const Triangle& T = triangles[i];
        info->material = T.material;
        const Vector& t0 = uvs[T.t[0]];
        Vector uv = t0 + (uvs[T.t[1]] - t0) * lambda2 + (uvs[T.t[2]] - t0) * lambda3;
        // Coordinates near the double range could overflow; they become 0.
        info->u = std::isfinite(uv.x) ? uv.x : 0;
        info->v = std::isfinite(uv.y) ? uv.y : 0;
    }

    Vector norm = record ? faceNormalOf(record->AB, record->AC) : faceNormal(i);
    if (isSmooth && hasNormals) {
        const Triangle& T = triangles[i];
        const Vector& N0 = normals[T.n[0]];
        Vector smooth = N0 + (normals[T.n[1]] - N0) * lambda2 + (normals[T.n[2]] - N0) * lambda3;
        // Vertex normals that cancel out leave the face normal.
        if (normalizeSafely(smooth)) norm = smooth;
    }

    if (hasBump) {
        // Truncation toward zero, checked in floating point first so that no
        // out-of-range value reaches the integer conversion.
        double fx = bump.getWidth() * info->u, fy = bump.getHeight() * info->v;
        Color c(0, 0, 0);
        if (fx > -1 && fx < bump.getWidth() && fy > -1 && fy < bump.getHeight())
            c = bump.getPixel(static_cast<int>(fx), static_cast<int>(fy));
        float sx = c.r * bumpScaling, sy = c.g * bumpScaling;
        // A mesh loaded after its bump map has no directions: zero ones.
        static const BumpDirections none = {Vector(0, 0, 0), Vector(0, 0, 0)};
        const BumpDirections& d = static_cast<size_t>(i) < bumpDirections.size() ? bumpDirections[i] : none;
        Vector bumped = norm + d.dNdx * sx + d.dNdy * sy;
        // A bump that cancels the normal leaves it unbumped.
        if (normalizeSafely(bumped)) norm = bumped;
    }
    info->norm = norm;
}

bool Mesh::intersectTriangle(const Ray& ray, int i, double& minDist, IntersectionInfo* info,
                             Vector* intersectionPoint) const {
    double l2, l3;
    if (!hitTriangle(ray, i, minDist, l2, l3)) return false;
    if (info) {
        fillHitRecord(ray, i, minDist, l2, l3, info);
        if (intersectionPoint) *intersectionPoint = info->p;
    } else if (intersectionPoint) {
        *intersectionPoint = ray.start + ray.dir * minDist;
    }
    return true;
}

double Mesh::intersect(Ray ray, IntersectionInfo* info) {
    if (useKDTree && root) {
        return treeHit(ray, root->nearest(ray), info);
    }
    if (!bbox.testIntersect(ray)) return MISS_DIST;
    double minDist = MISS_DIST;
    int best = -1;
    double bestL2 = 0, bestL3 = 0;
    // An equal distance is accepted, so of two triangles hit at the same
    // distance the later one fills the record.
    for (int i = 0; i < static_cast<int>(triangles.size()); i++) {
        double l2, l3;
        if (hitTriangle(ray, i, minDist, l2, l3)) {
            best = i;
            bestL2 = l2;
            bestL3 = l3;
        }
    }
    if (best >= 0 && info) fillHitRecord(ray, best, minDist, bestL2, bestL3, info);
    return minDist;
}

void Mesh::intersectFour(const Ray (&rays)[4], int lanes, double (&dist)[4], IntersectionInfo (&info)[4]) {
    if (!(useKDTree && root)) {
        for (int k = 0; k < 4; k++)
            if (lanes >> k & 1) dist[k] = intersect(rays[k], &info[k]);
        return;
    }
    KDHit hits[4];
    root->nearestFour(rays, lanes, hits);
    for (int k = 0; k < 4; k++)
        if (lanes >> k & 1) dist[k] = treeHit(rays[k], hits[k], &info[k]);
}

double Mesh::treeHit(const Ray& ray, const KDHit& hit, IntersectionInfo* info) const {
    // A ray that misses the box is a miss, as in the plain loop; asked only
    // of a hit, where the answer can change anything.
    if (hit.triangle < 0 || !bbox.testIntersect(ray)) return MISS_DIST;
    // The record is filled once, for the hit that stands at the end.
    if (info) fillHitRecord(ray, hit.triangle, hit.dist, hit.lambda2, hit.lambda3, info, hit.record);
    return hit.dist;
}

bool Mesh::blocks(const Ray& ray, double scale, double limit) const {
    // The box test as intersect makes it, asked only of a blocker.
    if (useKDTree && root) return root->anyHitBelow(ray, scale, limit) && bbox.testIntersect(ray);
    if (!bbox.testIntersect(ray)) return false;
    for (int i = 0; i < static_cast<int>(triangles.size()); i++) {
        double d = MISS_DIST, l2, l3;
        if (hitTriangle(ray, i, d, l2, l3) && d < MISS_DIST && limit > d / scale) return true;
    }
    return false;
}
