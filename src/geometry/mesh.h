// Triangle meshes read from mesh files (OBJ, PLY, STL; io/mesh_file.h): the
// triangle records, the mesh geometry with its properties, smooth normals
// and bump mapping.
//
// Indices in a Triangle are the file's 1-based ones: each of vertices,
// normals and uvs starts with a zero placeholder at index 0, so an index of 0
// (a part missing in a face corner) refers to a zero vector.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "geometry/bbox.h"
#include "geometry/geometry.h"
#include "geometry/shared_array.h"
#include "io/bitmap.h"
#include "io/mesh_file.h"
#include "math/vector.h"

class KDTree;
struct KDHit;
class SceneParser;
struct KDRecord;

// Scales v to unit length. A zero, NaN or infinite vector is left as it is
// and false returned; vectors too small or too large for a plain length are
// scaled down first.
bool normalizeSafely(Vector& v);

// A triangle: corners A, B, C in vertices, corner normals in normals and
// texture coordinates in uvs (0: none), and its material (-1: none), as the
// mesh file's reader gave it.
using Triangle = MeshTriangle;

// For bump maps: the unit directions in which u and v grow on a triangle;
// zero where undefined.
struct BumpDirections {
    Vector dNdx, dNdy;
};

// What a mesh file gives once read and built with the properties that shape
// it (recenter, fit, useKDTree): immutable, so that the mesh of a later read
// of the scene can take it over while the scene on screen still uses it.
struct MeshAsset {
    SharedArray<Vector> vertices, normals, uvs;
    SharedArray<MeshTriangle> triangles;
    std::vector<MeshMaterial> materials;
    bool namesMaterials = false;
    bool hasNormals = true;
    BBox bbox;
    std::shared_ptr<const KDTree> root;
    std::vector<std::string> referencedFiles;
    std::vector<std::string> bufferFiles;
    int readProblems = 0;
    // The images stored in the file, decoded, for the materials that show
    // one (null where it did not decode), and how many did not.
    std::vector<std::shared_ptr<const Bitmap>> storedImages;
    std::vector<char> showsStoredImage;
    int storedImageProblems = 0;
};

class Mesh : public Geometry {
  public:
    // Built once per file read and never changed after: shared with every
    // mesh that takes over the same read (MeshAsset).
    SharedArray<Vector> vertices;
    SharedArray<Vector> normals;
    SharedArray<Vector> uvs;  // u in x, v in y, z = 0
    SharedArray<Triangle> triangles;
    // One per triangle once a bump map is prepared; empty otherwise.
    std::vector<BumpDirections> bumpDirections;
    bool generateNormals = true;
    bool recenter = false;
    // Property: when positive, the model is scaled and moved so that its box
    // is centred at the origin and its largest side is this long; like
    // recenter, it takes effect for a file named after it.
    double fit = 0;
    // The materials the mesh file names (its MTL libraries), each with its
    // diffuse image when one loaded (null otherwise); hits report a
    // triangle's material index.
    std::vector<MeshMaterial> materials;
    std::vector<std::shared_ptr<const Bitmap>> materialImages;
    // Property `materials`: whether nodes show the file's materials. Unset
    // (-1), a node shows them when it has no shader of its own; true (1), in
    // place of its shader; false (0), never.
    int showMaterials = -1;
    // Whether the file's faces ask for materials, defined or not: a face
    // whose material is missing shows a plain one.
    bool namesMaterials = false;
    bool providesMaterials() const override { return (namesMaterials || !materials.empty()) && showMaterials != 0; }
    // The other files the last load read (material libraries).
    std::vector<std::string> referencedFiles;
    // Files whose bytes the last load took into the geometry (glTF buffers).
    std::vector<std::string> bufferFiles;
    // Images stored in the last file loaded, kept until its materials'
    // images are decoded.
    std::vector<EmbeddedImage> embeddedImages;
    Bitmap bump;  // prepared: per pixel the intensity differences to the right (r) and lower (g) neighbour
    bool hasBump = false;
    float bumpScaling = 1.0f;
    bool isSmooth = false;
    bool hasNormals = true;
    BBox bbox;  // around every vertex a triangle uses; empty while nothing is loaded
    bool useKDTree = true;
    std::shared_ptr<const KDTree> root;

    Mesh();
    ~Mesh() override;

    void registerProperties(SceneParser& parser) override;
    bool setProperty(SceneParser& parser, const char* name, char* value) override;
    double intersect(Ray ray, IntersectionInfo* info) override;
    // intersect for the rays whose bits are set in `lanes` (bit k: rays[k]),
    // searched together where they start at one point: dist[k] and info[k]
    // get what intersect(rays[k], &info[k]) gives; the other lanes are left
    // as they are.
    void intersectFour(const Ray (&rays)[4], int lanes, double (&dist)[4], IntersectionInfo (&info)[4]);
    // The shadow test of a node holding the mesh: whether intersect would
    // give a hit d (not MISS_DIST) with limit > d / scale, where `scale` is
    // what the node divides object-space distances by. Stops at the first
    // triangle that shows it, in any order. `ray` has a unit direction.
    bool blocks(const Ray& ray, double scale, double limit) const;
    std::string getName() const override;
    // The box around the vertices; false while nothing is loaded.
    bool getBounds(BBox& box) const override;

    // Tests triangle i, accepting hits not farther than minDist (which it
    // lowers). info and intersectionPoint may be null.
    bool intersectTriangle(const Ray& ray, int i, double& minDist, IntersectionInfo* info,
                           Vector* intersectionPoint) const;

    // Reads a mesh file in any format readMeshFile knows and builds the mesh
    // from it; false (with a warning, and no mesh) when the file cannot be
    // read or is in no such format. A second load replaces the first.
    bool loadFromFile(const char* filename);
    // Builds the mesh from what a mesh reader gave for `filename`, replacing
    // any earlier one, and reports it loaded.
    void buildFromData(MeshData&& data, const char* filename);
    // Internal steps, public for the tests.
    void prepareBumpMap(const char* filename);
    // The bump map from a loaded image; null (a failed load) leaves no bumps.
    void prepareBumpMap(const Bitmap* image);
    // Builds the kd-tree and reports it; `filename` names the mesh in the
    // warning about the tree's work limit.
    void buildKDTree(const char* filename);
    // What the last load built, for a later read to take over; and taking
    // over such a build (nothing is printed: nothing is read).
    std::shared_ptr<const MeshAsset> asset() const;
    void takeOver(const MeshAsset& built);
    // The properties that shape what a file named now is built into.
    std::string shapeOfFile() const;

    // The bare ray test of triangle i: on a hit lowers minDist and gives the
    // barycentric weights of B and C. The kd-tree's records give the same
    // results from the same edges.
    bool hitTriangle(const Ray& ray, int i, double& minDist, double& lambda2, double& lambda3) const {
        const Triangle& t = triangles[i];
        const Vector& A = vertices[t.v[0]];
        const Vector AB = vertices[t.v[1]] - A, AC = vertices[t.v[2]] - A;
        return intersectTriangleDirectPre(ray, A, AB, AC, AB ^ AC, lambda2, lambda3, minDist);
    }
    // The unit normal of triangle i's plane, normalize((B - A) x (C - A));
    // zero for a degenerate triangle.
    Vector faceNormal(int i) const { return faceNormalOf(vertices.begin(), triangles[i]); }
    // The same of a triangle of the given vertices.
    static Vector faceNormalOf(const Vector* corners, const Triangle& t) {
        const Vector& A = corners[t.v[0]];
        return faceNormalOf(corners[t.v[1]] - A, corners[t.v[2]] - A);
    }
    // The unit normal of a plane through edges AB and AC, as faceNormal makes it.
    static Vector faceNormalOf(const Vector& AB, const Vector& AC) {
        Vector n = AB ^ AC;
        if (!normalizeSafely(n)) n.makeZero();
        return n;
    }
    // Fills the hit record of triangle i for a hit at `dist` with the given
    // weights. `record`: the triangle's kd-tree record, whose edges give the
    // face normal without reading the corners again (the same numbers).
    void fillHitRecord(const Ray& ray, int i, double dist, double lambda2, double lambda3, IntersectionInfo* info,
                       const KDRecord* record = nullptr) const;

  private:
    bool fileNamed = false;  // the definition has named its file already
    int readProblems = 0;    // records of the last file read that were skipped
    // The images stored in the last file, decoded (see MeshAsset).
    std::vector<std::shared_ptr<const Bitmap>> storedImages;
    std::vector<char> showsStoredImage;
    int storedImageProblems = 0;
    // No triangle has texture coordinates or a material (only the zero
    // placeholder in uvs, every material -1): a hit's coordinates are then
    // 0 and its material -1 without reading its triangle, which for a large
    // mesh lies far in memory. Noted when a mesh is loaded or taken over.
    bool plainFaces = false;

    void clearMesh();
    void notePlainFaces();
    // Loads the diffuse images of the materials through the parser's image
    // cache, and tells it of every file the mesh read.
    void loadMaterialImages(SceneParser& parser);
    // Decodes the images stored in the file loaded, once each.
    void decodeStoredImages();
    // Recentres, fits and completes what a reader gave, then keeps it and
    // builds the tree.
    void finishLoading(const char* filename, std::vector<Vector>&& corners, std::vector<Vector>&& cornerNormals,
                       std::vector<Triangle>&& faces);
    void computeBumpDirections();
    // intersect's answer for the tree's nearest hit of `ray`.
    double treeHit(const Ray& ray, const KDHit& hit, IntersectionInfo* info) const;
};

