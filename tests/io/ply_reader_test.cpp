// The PLY reader: the three encodings with and without normals and texture
// coordinates, every property type, elements and properties read past,
// polygons, faces that are dropped, and the files refused with their
// reasons (malformed headers, counts beyond the file, truncated bodies).
#include "io/ply_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

enum class Encoding { Ascii, LittleEndian, BigEndian };

// Tests loop over this list so that one set of elements is written, and must read the same, in
// each encoding.
const Encoding ALL_ENCODINGS[] = {Encoding::Ascii, Encoding::LittleEndian, Encoding::BigEndian};

// Gives the word of the header's format line; the tests also use it to name the encoding in their
// traces.
const char* formatName(Encoding e) {
    return e == Encoding::Ascii ? "ascii" : e == Encoding::LittleEndian ? "binary_little_endian" : "binary_big_endian";
}

// One element of a PLY file: its property lines ("float x", "list uchar
// int vertex_indices") and its entries, each a row of values in property
// order, a list as its length followed by its items.
struct Element {
    std::string name;
    // The first word decides how body() writes the property: "list" takes a length type and an
    // item type from the next two words, anything else is itself the type of one value.
    std::vector<std::string> properties;
    // The values are doubles whatever the property's type, as a double holds each 32-bit integer
    // and float exactly. appendBinary() narrows them.
    std::vector<std::vector<double>> rows;
    long long count = -1;  // the count the header declares; -1: rows.size()
};

// Splits at blanks only; runs of blanks give no empty words. "list uchar int vertex_indices" gives
// four words, so the length type is at 1, the item type at 2 and the name is the last.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') i++;
        size_t start = i;
        while (i < text.size() && text[i] != ' ') i++;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// Appends v in the width of the named type. The value has to fit that type, since converting a
// double outside an integer type's range is undefined. The bytes are taken from memory and
// reversed for big-endian, which supposes a little-endian host: 60000 as ushort is EA60 in hex,
// stored as 60 EA and written as EA 60 for big-endian.
void appendBinary(std::string& out, const std::string& type, double v, bool bigEndian) {
    unsigned char bytes[8];
    // Stays 0 for an unknown type, so that nothing is appended and the test fails through
    // ADD_FAILURE alone.
    size_t n = 0;
    // Generic, so that the cast at each call picks both the conversion and the number of bytes
    // copied; the widest type, double, fills the array.
    auto store = [&](const auto& value) {
        n = sizeof(value);
        memcpy(bytes, &value, n);
    };
    if (type == "char" || type == "int8")
        store(static_cast<int8_t>(v));
    else if (type == "uchar" || type == "uint8")
        store(static_cast<uint8_t>(v));
    else if (type == "short" || type == "int16")
        store(static_cast<int16_t>(v));
    else if (type == "ushort" || type == "uint16")
        store(static_cast<uint16_t>(v));
    else if (type == "int" || type == "int32")
        store(static_cast<int32_t>(v));
    else if (type == "uint" || type == "uint32")
        store(static_cast<uint32_t>(v));
    else if (type == "float" || type == "float32")
        store(static_cast<float>(v));
    else if (type == "double" || type == "float64")
        store(v);
    else
        ADD_FAILURE() << "unknown type " << type;
    for (size_t i = 0; i < n; i++) out.push_back(static_cast<char>(bytes[bigEndian ? n - 1 - i : i]));
}

// The extra text goes between the format line and the first element, so each of its lines has to
// end with a line end of its own.
std::string header(Encoding e, const std::vector<Element>& elements, const std::string& extra = "") {
    std::string text = std::string("ply\nformat ") + formatName(e) + " 1.0\n" + extra;
    for (const Element& el : elements) {
        // A count set by hand goes into the header unchecked, while body() still writes just the
        // rows there are. A header can claim more entries than follow.
        long long count = el.count >= 0 ? el.count : static_cast<long long>(el.rows.size());
        text += "element " + el.name + " " + std::to_string(count) + "\n";
        for (const std::string& p : el.properties) text += "property " + p + "\n";
    }
    return text + "end_header\n";
}

// Writes the rows without checking them against the properties: a row that is too short is filled
// with zeros, and values left over at its end are not written. A wrong row therefore shows only in
// what the reader makes of it.
std::string body(Encoding e, const std::vector<Element>& elements) {
    std::string out;
    char number[64];
    for (const Element& el : elements) {
        for (const std::vector<double>& row : el.rows) {
            // Position in the row, moved on by put(). A list takes up several values, so it cannot
            // be worked out from the property's number.
            size_t next = 0;
            // Returns the value it wrote, so that the length of a list can steer the loop over its
            // items.
            auto put = [&](const std::string& type) {
                double v = next < row.size() ? row[next] : 0;
                next++;
                if (e == Encoding::Ascii) {
                    // Seventeen significant digits bring a double back unchanged, which lets the
                    // tests compare ASCII coordinates such as 0.1 with EXPECT_EQ. The blank parts
                    // the value from the next one.
                    snprintf(number, sizeof(number), "%.17g ", v);
                    out += number;
                } else {
                    appendBinary(out, type, v, e == Encoding::BigEndian);
                }
                return v;
            };
            for (const std::string& p : el.properties) {
                std::vector<std::string> w = words(p);
                if (w[0] == "list") {
                    // The items the row holds, whatever length it declares.
                    double count = put(w[1]);
                    // Stops at the end of the row too. The row {4294967295, 0, 1, 2} thus gives
                    // that length and three items, a list that claims far more than it holds, and
                    // not four billion zeros.
                    for (double k = 0; k < count && next < row.size(); k++) put(w[2]);
                } else {
                    put(w[0]);
                }
            }
            // A binary body has nothing between its rows; a line end there would be read as data.
            if (e == Encoding::Ascii) out += "\n";
        }
    }
    return out;
}

// header() and body() get the same elements in the same order, which is all that ties the two
// together: a body has no marks to tell one element from the next.
std::string plyFile(Encoding e, const std::vector<Element>& elements, const std::string& extra = "") {
    return header(e, elements, extra) + body(e, elements);
}

struct Read {
    bool ok = false;
    MeshData data;
    std::string out;
    std::string file;
};

// Captures standard output around the read alone and keeps the file's name, because the expected
// warnings quote it. The bytes are passed as a std::string, since binary bodies contain zero
// bytes.
Read readBytes(const std::string& bytes) {
    TempDir dir;
    Read r;
    r.file = dir.write("mesh.ply", bytes);
    testing::internal::CaptureStdout();
    r.ok = readPlyFile(r.file.c_str(), r.data);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// The tests compare the whole output with this text, so a second warning or other wording fails as
// well.
std::string brokenWarning(const std::string& file, const std::string& reason) {
    return "Warning: mesh file `" + file + "' is a broken PLY file: " + reason + "\n";
}

// A refused file leaves the lists wholly empty, without even the zero entry at index 0 that a
// successful read puts there.
void expectRefused(const Read& r, const std::string& reason) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, brokenWarning(r.file, reason));
    EXPECT_TRUE(r.data.vertices.empty());
    EXPECT_TRUE(r.data.normals.empty());
    EXPECT_TRUE(r.data.texCoords.empty());
    EXPECT_TRUE(r.data.triangles.empty());
}

using Corners = std::vector<int>;

// The indices are those of MeshData, counted from 1, while the rows of a PLY face count from 0:
// the face 0 1 4 appears here as 1 2 5.
std::vector<Corners> vertexIndices(const MeshData& data) {
    std::vector<Corners> out;
    for (const MeshTriangle& t : data.triangles) out.push_back({t.v[0], t.v[1], t.v[2]});
    return out;
}

// Five vertices (a convex quad and a fifth corner) and a triangle and the
// quad as faces.
const double POSITIONS[5][3] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {1, 3, 0.5}};
// The second normal has length 2, so a reader that scaled normals to length 1 would fail. All
// values in these tables are exact in a float, which lets the tests compare them with EXPECT_EQ
// after a trip through a float property.
const double NORMALS[5][3] = {{0, 0, 1}, {0, 0, 2}, {0, 1, 0}, {1, 0, 0}, {0, -1, 0}};
// Most pairs have unequal parts, such as 0.25 and 0.75, so that swapped u and v are noticed.
const double UVS[5][2] = {{0, 0}, {1, 0}, {1, 0.5}, {0.25, 0.75}, {0.5, 1}};
// Each row is the list's length followed by vertex numbers counted from 0.
const std::vector<std::vector<double>> FACES = {{3, 0, 1, 4}, {4, 0, 1, 2, 3}};
// What FACES has to become with indices counted from 1: the triangle 0 1 4 gives 1 2 5, and the
// quad 0 1 2 3 is cut as a fan from its first corner into 1 2 3 and 1 3 4.
const std::vector<Corners> TRIANGLES = {{1, 2, 5}, {1, 2, 3}, {1, 3, 4}};

Element faceElement(const std::string& list = "list uchar int vertex_indices") { return {"face", {list}, FACES}; }

// Checks the read data against the five vertices, with normals and
// texture coordinates as asked.
void expectFiveVertices(const Read& r, bool normals, bool uvs) {
    // An ASSERT that fails here ends this helper only; the loop that called it goes on to its next
    // layout or encoding.
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.out, "");
    // Five vertices and the zero entry at index 0, which the loop below steps over with i + 1.
    ASSERT_EQ(r.data.vertices.size(), 6u);
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.data.vertices[i + 1].x, POSITIONS[i][0]);
        EXPECT_EQ(r.data.vertices[i + 1].y, POSITIONS[i][1]);
        EXPECT_EQ(r.data.vertices[i + 1].z, POSITIONS[i][2]);
        if (normals) {
            // at() throws where the list is too short, so a missing normal fails the test and does
            // not read past the end.
            EXPECT_EQ(r.data.normals.at(i + 1).x, NORMALS[i][0]);
            EXPECT_EQ(r.data.normals.at(i + 1).y, NORMALS[i][1]);
            EXPECT_EQ(r.data.normals.at(i + 1).z, NORMALS[i][2]);
        }
        if (uvs) {
            EXPECT_EQ(r.data.texCoords.at(i + 1).x, UVS[i][0]);
            EXPECT_EQ(r.data.texCoords.at(i + 1).y, UVS[i][1]);
            EXPECT_EQ(r.data.texCoords.at(i + 1).z, 0);
        }
    }
    // Without normals the list still holds its zero entry, hence 1 and not 0.
    EXPECT_EQ(r.data.normals.size(), normals ? 6u : 1u);
    EXPECT_EQ(r.data.hasNormals(), normals);
    EXPECT_EQ(r.data.texCoords.size(), uvs ? 6u : 1u);
    for (const std::vector<Vector>* list : {&r.data.vertices, &r.data.normals, &r.data.texCoords})
        EXPECT_TRUE((*list)[0].x == 0 && (*list)[0].y == 0 && (*list)[0].z == 0);
    EXPECT_EQ(vertexIndices(r.data), TRIANGLES);
    for (const MeshTriangle& t : r.data.triangles)
        for (int j = 0; j < 3; j++) {
            // The values come with the vertices, so a corner uses its vertex index for the normal
            // and the texture coordinates too. Index 0 means that it has none.
            EXPECT_EQ(t.n[j], normals ? t.v[j] : 0);
            EXPECT_EQ(t.t[j], uvs ? t.v[j] : 0);
            EXPECT_EQ(t.material, -1);
        }
}

TEST(PlyReaderTest, EncodingsAndVertexProperties) {
    struct Layout {
        const char* label;
        std::vector<std::string> properties;  // of the vertex element; "-" marks a value the row skips
        // What the reader should find. Incomplete sets, such as u without v or nx and ny without
        // nz, count as absent and not as an error.
        bool normals, uvs;
    };
    const Layout layouts[] = {
        {"positions only", {"float x", "float y", "float z"}, false, false},
        {"normals", {"float x", "float y", "float z", "float nx", "float ny", "float nz"}, true, false},
        {"u v", {"float x", "float y", "float z", "float u", "float v"}, false, true},
        {"s t, and normals",
         {"float x", "float y", "float z", "float nx", "float ny", "float nz", "float s", "float t"},
         true,
         true},
        {"texture_u texture_v",
         {"double x", "double y", "double z", "float texture_u", "float texture_v"},
         false,
         true},
        {"texture_s texture_t", {"float x", "float y", "float z", "float texture_s", "float texture_t"}, false, true},
        {"in another order, with colours and a list between",
         {"float v", "uchar red", "float nz", "float z", "list uchar int neighbours", "float y", "float x", "float u",
          "float ny", "uchar green", "float nx"},
         true,
         true},
        {"only u: no texture coordinates", {"float x", "float y", "float z", "float u"}, false, false},
        {"two of three normal parts: no normals",
         {"float x", "float y", "float z", "float nx", "float ny"},
         false,
         false},
    };
    for (const Layout& layout : layouts) {
        for (Encoding e : ALL_ENCODINGS) {
            SCOPED_TRACE(std::string(layout.label) + ", " + formatName(e));
            // The rows are built from the property names below, so a new layout needs only its
            // list of properties and the two flags.
            Element vertex{"vertex", layout.properties, {}};
            for (int i = 0; i < 5; i++) {
                std::vector<double> row;
                for (const std::string& p : layout.properties) {
                    // The name is the last word for plain and list properties alike.
                    std::string name = words(p).back();
                    // The letters x, y and z follow each other, so taking away 'x' gives the
                    // column 0, 1 or 2; for the normals the second letter does this. The list
                    // "neighbours" adds three values, its length 2 and two items, and any other
                    // property gets 200, which fits an uchar.
                    if (name == "x" || name == "y" || name == "z")
                        row.push_back(POSITIONS[i][name[0] - 'x']);
                    else if (name == "nx" || name == "ny" || name == "nz")
                        row.push_back(NORMALS[i][name[1] - 'x']);
                    else if (name == "u" || name == "s" || name == "texture_u" || name == "texture_s")
                        row.push_back(UVS[i][0]);
                    else if (name == "v" || name == "t" || name == "texture_v" || name == "texture_t")
                        row.push_back(UVS[i][1]);
                    else if (name == "neighbours")
                        row.insert(row.end(), {2, 7, 8});
                    else
                        row.push_back(200);
                }
                vertex.rows.push_back(row);
            }
            expectFiveVertices(readBytes(plyFile(e, {vertex, faceElement()})), layout.normals, layout.uvs);
        }
    }
}

// Every type, under each of its names, as coordinate, list length and list
// item, in every encoding. The coordinates use the high byte of wide types
// and the sign of signed ones; the double one is no float.
TEST(PlyReaderTest, EveryPropertyType) {
    struct Type {
        std::vector<const char*> names;
        // Chosen to fail when read as a neighbouring type: 200 taken as signed is -56, 60000 as a
        // signed short is -5536, and 3000000000 is beyond the range of int. 0.1 loses digits if it
        // passes through a float.
        double coordinate;
    };
    const Type types[] = {
        {{"char", "int8"}, -100},      {{"uchar", "uint8"}, 200},    {{"short", "int16"}, -1000},
        {{"ushort", "uint16"}, 60000}, {{"int", "int32"}, -70000},   {{"uint", "uint32"}, 3000000000.0},
        {{"float", "float32"}, 1.5},   {{"double", "float64"}, 0.1},
    };
    for (const Type& type : types) {
        for (const char* name : type.names) {
            for (Encoding e : ALL_ENCODINGS) {
                SCOPED_TRACE(std::string(name) + ", " + formatName(e));
                // One type serves as the coordinate, the list length and the list item, so a
                // length of 3 stored as float or double has to be accepted too.
                const std::string t = name;
                Element vertex{"vertex", {t + " x", "float y", "float z"}, {}};
                // Only the third vertex carries the type's value; y is the vertex's number, which
                // shows whether the fields after x were read at the right place.
                for (int i = 0; i < 4; i++) vertex.rows.push_back({i == 2 ? type.coordinate : 0.0, i * 1.0, 0});
                Element face{"face", {"list " + t + " " + t + " vertex_indices"}, {{3, 0, 1, 2}, {3, 3, 2, 1}}};
                Read r = readBytes(plyFile(e, {vertex, face}));
                ASSERT_TRUE(r.ok) << r.out;
                EXPECT_EQ(r.out, "");
                ASSERT_EQ(r.data.vertices.size(), 5u);
                // The third vertex of the file is at index 3, after the zero entry.
                EXPECT_EQ(r.data.vertices[3].x, type.coordinate);
                // The last vertex comes out right only if the width of x was right in each entry
                // before it.
                EXPECT_EQ(r.data.vertices[4].y, 3);
                EXPECT_EQ(vertexIndices(r.data), (std::vector<Corners>{{1, 2, 3}, {4, 3, 2}}));
            }
        }
    }
}

// Elements other than vertex and face, and properties other than those
// read, in any place: passed over, lists included, in every encoding.
TEST(PlyReaderTest, OtherElementsAndPropertiesAreReadPast) {
    for (Encoding e : ALL_ENCODINGS) {
        SCOPED_TRACE(formatName(e));
        // The two entries differ in length: 1, then the list 0.5 0.25, then 9; and 2, then an
        // empty list, then 8. The reader cannot skip this element by a fixed size per entry but
        // has to follow each list's length.
        Element material{
            "material", {"uchar red", "list uchar float weights", "double shine"}, {{1, 2, 0.5, 0.25, 9}, {2, 0, 8}}};
        // The list sits between x and y, so the coordinates are not next to each other and their
        // offsets depend on its length.
        Element vertex{"vertex", {"float x", "list ushort int neighbours", "float y", "float z", "uchar alpha"}, {}};
        for (int i = 0; i < 5; i++)
            vertex.rows.push_back({POSITIONS[i][0], 2, 9, 9, POSITIONS[i][1], POSITIONS[i][2], 255});
        // In the first row below, 7 is flags, 6 starts six weights, 3 starts the corners 0 1 4,
        // the next 3 starts the second list 4 4 4, and 1 is the group.
        Element face{"face",
                     {"uchar flags", "list uchar float edge_weights", "list uchar int vertex_indices",
                      "list int int vertex_index", "int group"},
                     {}};
        // The first list of the two names is the one read.
        face.rows.push_back({7, 6, 0, 0, 1, 0, 1, 1, 3, 0, 1, 4, 3, 4, 4, 4, 1});
        // Both lists around the corners are empty here: 7, no weights, the quad 0 1 2 3, an empty
        // vertex_index, then the group. An empty second list must not replace the first.
        face.rows.push_back({7, 0, 4, 0, 1, 2, 3, 0, 1});
        // Comes after the faces, so data behind the last element that is used must not upset the
        // read.
        Element edge{"edge", {"int vertex1", "int vertex2"}, {{0, 1}, {1, 2}}};
        Element empty{"nothing", {}, {}};
        empty.count = 1000000000000LL;  // no properties: no data, whatever the count
        // Header lines with a keyword the reader does not use, and even an empty line, are passed
        // over and do not make the header malformed.
        std::string extra = "comment made by hand\nobj_info a note\nCreated by some exporter, source file: \n\n";
        Read r = readBytes(plyFile(e, {material, empty, vertex, face, edge}, extra));
        // The same result as for the plain file: nothing of the extra data may reach the vertices
        // or the triangles.
        expectFiveVertices(r, false, false);
    }
}

// Polygons: convex ones as fans, concave ones cut into ears inside; faces
// of fewer than three corners are ignored; the faces may come before the
// vertices; "vertex_index" is read like "vertex_indices".
TEST(PlyReaderTest, Polygons) {
    for (Encoding e : ALL_ENCODINGS) {
        SCOPED_TRACE(formatName(e));
        // An L (0-5) whose fan from the first corner covers the notch, and a
        // convex pentagon (6-10).
        const double points[11][2] = {{0, 3}, {0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3},
                                      {5, 0}, {6, 0}, {7, 1}, {6, 2}, {5, 1}};
        Element vertex{"vertex", {"float x", "float y", "float z"}, {}};
        for (const auto& p : points) vertex.rows.push_back({p[0], p[1], 0});
        // Corner counts 6, 2, 0 and 5. The two short ones give no triangle and, as the empty
        // output below shows, no warning either.
        Element face{
            "face", {"list uchar uint vertex_index"}, {{6, 0, 1, 2, 3, 4, 5}, {2, 0, 1}, {0}, {5, 6, 7, 8, 9, 10}}};
        // The faces come first, so their corners have to be kept until the positions are known:
        // only then can a concave polygon be told from a convex one.
        Read r = readBytes(plyFile(e, {face, vertex}));
        ASSERT_TRUE(r.ok) << r.out;
        EXPECT_EQ(r.out, "");
        // A polygon of n corners gives n - 2 triangles: 4 for the L and 3 for the pentagon. The
        // order of the faces is kept, so the L has the first four.
        ASSERT_EQ(r.data.triangles.size(), 7u);
        std::vector<Corners> indices = vertexIndices(r.data);
        EXPECT_EQ(std::vector<Corners>(indices.begin() + 4, indices.end()),
                  (std::vector<Corners>{{7, 8, 9}, {7, 9, 10}, {7, 10, 11}}));
        double area = 0;
        // The four triangles of the L are judged by what they cover and not by their indices, as
        // more than one way of cutting it is right.
        for (int i = 0; i < 4; i++) {
            const int* v = r.data.triangles[i].v;
            double x[3], y[3];
            for (int j = 0; j < 3; j++) {
                // Guards the lookup below and makes sure that these triangles use corners of the L
                // alone.
                ASSERT_TRUE(v[j] >= 1 && v[j] <= 6);
                x[j] = points[v[j] - 1][0];
                y[j] = points[v[j] - 1][1];
            }
            double a = ((x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0])) / 2;
            // A plain fan from the first corner would have the signed areas 4.5, 1.5, -2 and 1,
            // which also add up to 5. The sum alone would not find it; the sign does.
            EXPECT_GE(a, 0);
            area += a;
            double cx = (x[0] + x[1] + x[2]) / 3, cy = (y[0] + y[1] + y[2]) / 3;
            // A triangle without area may lie anywhere on the outline. For the others the centre
            // must not be in the notch, where x and y are both above 1: the fan's triangle (0,3)
            // (3,0) (3,1) has its centre at (2, 1.33) and would fail.
            if (a > 0) {
                EXPECT_TRUE(cx < 1 || cy < 1) << "triangle " << i << " covers the notch";
            }
        }
        // The arms of the L are 3 by 1 and 1 by 2. With no triangle turned the other way, this
        // total means that nothing is covered twice or left out.
        EXPECT_DOUBLE_EQ(area, 5);
    }
}

// Texture coordinates given per face corner (a list "texcoord" of u, v
// pairs), as some exporters write them, take the place of the vertices'
// own: a vertex shared by two faces may sit at two places of the image.
// A list whose length does not match the corners is passed over.
TEST(PlyReaderTest, TextureCoordinatesPerFaceCorner) {
    struct Case {
        const char* label;
        bool vertexUVs, facesFirst;
    };
    const Case cases[] = {
        {"vertices without their own", false, false},
        {"vertices with their own", true, false},
        {"faces before vertices without their own", false, true},
    };
    for (const Case& c : cases)
        for (Encoding e : ALL_ENCODINGS) {
            SCOPED_TRACE(std::string(c.label) + ", " + formatName(e));
            Element vertex{"vertex", {"float x", "float y", "float z"}, {}};
            // The properties and the rows below have to grow together, since body() pairs them by
            // position only.
            if (c.vertexUVs) vertex.properties.insert(vertex.properties.end(), {"float u", "float v"});
            for (int i = 0; i < 5; i++) {
                std::vector<double> row(POSITIONS[i], POSITIONS[i] + 3);
                if (c.vertexUVs) row.insert(row.end(), {UVS[i][0], UVS[i][1]});
                vertex.rows.push_back(row);
            }
            // The triangle with its own coordinates, the quad with a list of
            // the wrong length, and a triangle with the list before its
            // corners.
            Element face{"face",
                         {"list uchar int vertex_indices", "list uchar float texcoord"},
                         {{3, 0, 1, 4, 6, 0.5, 0.5, 0.75, 0.5, 0.625, 1},
                          {4, 0, 1, 2, 3, 2, 0.1, 0.2},
                          {3, 2, 3, 4, 6, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75}}};
            // With the faces first, the reader meets the coordinates of the corners before it has
            // any vertex to tie them to; the result has to be the same.
            Read r = readBytes(plyFile(e, c.facesFirst ? std::vector<Element>{face, vertex}
                                                       : std::vector<Element>{vertex, face}));
            ASSERT_TRUE(r.ok) << r.out;
            EXPECT_EQ(r.out, "");
            // One triangle for the first face, two for the quad and one for the last: triangles 0
            // and 3 have their own coordinates, 1 and 2 belong to the quad.
            ASSERT_EQ(r.data.triangles.size(), 4u);
            // Follows the corner's index into texCoords and compares the pair found there, as the
            // places at which the reader stores such pairs are its own affair. The range check is
            // an EXPECT because an ASSERT cannot be used in a function that returns a value; at()
            // then throws for a bad index.
            auto uvOf = [&](int triangle, int corner) {
                const int t = r.data.triangles[triangle].t[corner];
                EXPECT_TRUE(t >= 0 && static_cast<size_t>(t) < r.data.texCoords.size());
                const Vector& uv = r.data.texCoords.at(t);
                return std::vector<double>{uv.x, uv.y, uv.z};
            };
            // Each corner of the first and last triangle has its own pair.
            EXPECT_EQ(uvOf(0, 0), (std::vector<double>{0.5, 0.5, 0}));
            EXPECT_EQ(uvOf(0, 1), (std::vector<double>{0.75, 0.5, 0}));
            EXPECT_EQ(uvOf(0, 2), (std::vector<double>{0.625, 1, 0}));
            EXPECT_EQ(uvOf(3, 0), (std::vector<double>{0.125, 0.25, 0}));
            EXPECT_EQ(uvOf(3, 2), (std::vector<double>{0.625, 0.75, 0}));
            // The quad keeps what its vertices give: their own coordinates,
            // or none.
            for (int triangle : {1, 2})
                for (int j = 0; j < 3; j++) {
                    // The quad needs 8 values for its four corners, but its list has 2. The list
                    // is ignored without a warning and the face itself is kept.
                    const MeshTriangle& t = r.data.triangles[triangle];
                    EXPECT_EQ(t.t[j], c.vertexUVs ? t.v[j] : 0);
                }
        }
}

// Faces that name a vertex the file does not have (or by a number that is
// no index), or one whose position is not finite, are dropped whole and
// counted; the rest is kept.
TEST(PlyReaderTest, FacesOnMissingOrBrokenVerticesAreDropped) {
    struct Case {
        const char* label;
        std::vector<std::vector<double>> faces;
        std::vector<Corners> triangles;
        // Counts faces, not corners or triangles: the five-cornered polygon with one bad corner is
        // 1, though it would have given three triangles.
        int skipped;
    };
    // Placed in the fifth vertex, number 4 in the file. In the cases below, 4 is therefore a
    // vertex that exists but is broken, and 5 is the first number past the end.
    const double nan = std::nan("");
    const Case cases[] = {
        {"index past the last vertex", {{3, 0, 1, 5}, {3, 0, 1, 2}}, {{1, 2, 3}}, 1},
        {"negative index", {{3, 0, -1, 2}, {3, 0, 1, 2}}, {{1, 2, 3}}, 1},
        {"the largest index", {{4, 0, 1, 2, 4294967295.0}}, {}, 1},
        {"a polygon with one bad corner", {{5, 0, 1, 2, 3, 9}, {3, 2, 3, 0}}, {{3, 4, 1}}, 1},
        {"a vertex that is not finite", {{3, 0, 1, 4}, {3, 1, 4, 2}, {3, 0, 1, 2}}, {{1, 2, 3}}, 2},
    };
    // Each bad face stands beside a good one, except for the largest index, so that the cases also
    // show the reader going on after a dropped face.
    for (const Case& c : cases) {
        for (Encoding e : {Encoding::Ascii, Encoding::BigEndian}) {
            SCOPED_TRACE(std::string(c.label) + ", " + formatName(e));
            Element vertex{
                "vertex", {"float x", "float y", "float z"}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {nan, 0, 0}}};
            Element face{"face", {"list uchar int vertex_indices"}, c.faces};
            // 4294967295 does not fit an int. As a uint it is the worst case for the step from
            // counting at 0 to counting at 1: in 32 bits, adding one gives 0, which is the index
            // of the zero entry.
            if (std::string(c.label) == "the largest index") face.properties = {"list uchar uint vertex_indices"};
            Read r = readBytes(plyFile(e, {vertex, face}));
            ASSERT_TRUE(r.ok) << r.out;
            EXPECT_EQ(vertexIndices(r.data), c.triangles);
            EXPECT_EQ(r.out, "Warning: mesh file `" + r.file + "': skipped " + std::to_string(c.skipped) +
                                 " face(s) with corners on missing or non-finite vertices\n");
            // The broken vertex keeps its place, at the origin.
            ASSERT_EQ(r.data.vertices.size(), 6u);
            EXPECT_EQ(r.data.vertices[5].x, 0);
        }
    }
    // An index that is no whole number, in ASCII.
    Read r = readBytes(
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 2\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1.5 2\n3 0 1 "
        "2\n");
    // The first face, 0 1.5 2, is dropped. Had 1.5 been cut to 1, the same triangle would be here
    // twice.
    EXPECT_EQ(vertexIndices(r.data), (std::vector<Corners>{{1, 2, 3}}));
    EXPECT_EQ(r.out, "Warning: mesh file `" + r.file +
                         "': skipped 1 face(s) with corners on missing or non-finite vertices\n");
}

// Files without faces, or without vertices, are read: there is nothing to
// draw, which the caller reports.
TEST(PlyReaderTest, FilesWithoutFaces) {
    for (Encoding e : ALL_ENCODINGS) {
        SCOPED_TRACE(formatName(e));
        Element vertex{"vertex", {"float x", "float y", "float z"}, {{0, 0, 0}, {1, 0, 0}}};
        Read points = readBytes(plyFile(e, {vertex}));
        EXPECT_TRUE(points.ok);
        EXPECT_EQ(points.out, "");
        // Two points and the zero entry.
        EXPECT_EQ(points.data.vertices.size(), 3u);
        EXPECT_TRUE(points.data.triangles.empty());

        // A header with no elements at all and an empty body.
        Read nothing = readBytes(plyFile(e, {}));
        EXPECT_TRUE(nothing.ok);
        EXPECT_EQ(nothing.out, "");
        // Even then the read counts as successful and leaves the zero entry, unlike a refused
        // file, whose lists are empty.
        EXPECT_EQ(nothing.data.vertices.size(), 1u);

        // A face element without a list of vertices gives no triangles.
        Element face{"face", {"list uchar int corners"}, {{3, 0, 1, 1}}};
        // "corners" is not one of the names the reader takes for the vertex list, so the property
        // is read past like any other.
        Read unnamed = readBytes(plyFile(e, {vertex, face}));
        EXPECT_TRUE(unnamed.ok);
        EXPECT_TRUE(unnamed.data.triangles.empty());
    }
}

TEST(PlyReaderTest, MalformedHeadersAreRefused) {
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    struct Case {
        const char* label;
        std::string text;
        std::string reason;
    };
    // Two cases sit just past a limit or a rule: 18446744073709551616 is 2^64, one more than 64
    // bits hold, and the escape byte in the unknown format has to be printed as "?" so that it
    // does not reach the terminal.
    const Case cases[] = {
        {"empty file", "", "the first line is not `ply'"},
        {"no magic", "plyx\nformat ascii 1.0\nend_header\n", "the first line is not `ply'"},
        {"no end of the header", "ply\nformat ascii 1.0\nelement vertex 0\n" + xyz,
         "the file ends within the header (no `end_header')"},
        {"no format", "ply\nelement vertex 0\n" + xyz + "end_header\n", "the header has no `format' line"},
        {"unknown format", "ply\nformat binary_middle_endian 1.0\nend_header\n",
         "header line 2: unknown format `binary_middle_endian'"},
        {"format without a name", "ply\nformat\nend_header\n", "header line 2: the format is missing"},
        {"unknown type", "ply\nformat ascii 1.0\nelement vertex 0\nproperty float128 x\nend_header\n",
         "header line 4: unknown type `float128'"},
        {"unknown list length type", "ply\nformat ascii 1.0\nelement face 0\nproperty list size_t int v\nend_header\n",
         "header line 4: unknown type `size_t'"},
        {"unknown list item type", "ply\nformat ascii 1.0\nelement face 0\nproperty list uchar index v\nend_header\n",
         "header line 4: unknown type `index'"},
        {"list without a name", "ply\nformat ascii 1.0\nelement face 0\nproperty list uchar int\nend_header\n",
         "header line 4: a property needs a type and a name"},
        {"property without a name", "ply\nformat ascii 1.0\nelement vertex 0\nproperty float\nend_header\n",
         "header line 4: a property needs a type and a name"},
        {"property before any element", "ply\nformat ascii 1.0\nproperty float x\nend_header\n",
         "header line 3: a property before any element"},
        {"element without a count", "ply\nformat ascii 1.0\nelement vertex\nend_header\n",
         "header line 3: an element needs a name and a count"},
        {"count that is no number", "ply\nformat ascii 1.0\nelement vertex many\nend_header\n",
         "header line 3: an element needs a name and a count"},
        {"negative count", "ply\nformat ascii 1.0\nelement vertex -1\nend_header\n",
         "header line 3: an element needs a name and a count"},
        {"count beyond 64 bits", "ply\nformat ascii 1.0\nelement vertex 18446744073709551616\nend_header\n",
         "header line 3: an element needs a name and a count"},
        {"unprintable names are shown safely", "ply\nformat \x1b[2J\nend_header\n",
         "header line 2: unknown format `?[2J'"},
        {"header line too long", "ply\nformat ascii 1.0\ncomment " + std::string(5000, 'x') + "\nend_header\n",
         "header line 3 is longer than 4096 characters"},
        {"vertices without z",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nend_header\n0 0\n",
         "the element `vertex' has no properties x, y and z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Checks the reason as well as the refusal, so a file turned down for another cause than
        // the one meant does not pass.
        expectRefused(readBytes(c.text), c.reason);
    }
    // A header that does not end within its first MiB.
    std::string endless = "ply\nformat ascii 1.0\n";
    while (endless.size() < (1u << 20) + 100) endless += "comment " + std::string(100, 'c') + "\n";
    // The lines are 109 characters long with their ends, far below the 4096 allowed, so it is the
    // total of 2^20 bytes that is exceeded. That reason has to win over the missing end_header.
    expectRefused(readBytes(endless), "the header is longer than 1048576 bytes");
}

// Counts are checked against the length of the file before anything is
// allocated; a body that fits exactly is read.
TEST(PlyReaderTest, CountsBeyondTheFileAreRefused) {
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    for (Encoding e : ALL_ENCODINGS) {
        SCOPED_TRACE(formatName(e));
        // The cases put their elements after this. In the first one the limit of 268435456
        // vertices, 2^28, is named and not the length of the file, though the file is too short as
        // well.
        const std::string start = std::string("ply\nformat ") + formatName(e) + " 1.0\n";
        // 2^31 vertices in a file of about a hundred bytes.
        expectRefused(readBytes(start + "element vertex 2147483648\n" + xyz + "end_header\n" + std::string(20, '1')),
                      "more than 268435456 vertices");
        // A thousand vertices of three floats need 12000 bytes in binary, and twenty follow the
        // header.
        expectRefused(readBytes(start + "element vertex 1000\n" + xyz + "end_header\n" + std::string(20, '1')),
                      "the element `vertex' has 1000 entries, more than the file can hold");
        // A face has no fixed size, but its list length takes up space even when the list is
        // empty, so a count can still be held against the length of the file.
        expectRefused(readBytes(start + "element vertex 0\n" + xyz +
                                "element face 4294967295\nproperty list uchar int vertex_indices\nend_header\n"),
                      "the element `face' has 4294967295 entries, more than the file can hold");
        // Other elements count too.
        expectRefused(readBytes(start + "element vertex 0\n" + xyz +
                                "element edge 18446744073709551615\nproperty int a\nend_header\n1 2\n"),
                      "the element `edge' has 18446744073709551615 entries, more than the file can hold");

        // A list that claims 2^32 - 1 items.
        Element vertex{"vertex", {"float x", "float y", "float z"}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
        // body() writes this length and then just the three items of the row. The element's count
        // of 1 is plausible, so the refusal has to come from reading the list itself.
        Element face{"face", {"list uint int vertex_indices"}, {{4294967295.0, 0, 1, 2}}};
        std::string text = plyFile(e, {vertex, face});
        expectRefused(readBytes(text),
                      "element `face' entry 1, property `vertex_indices': the file ends within the list");
    }
    // The exact size of a binary body is enough; a byte less is not.
    Element vertex{"vertex", {"float x", "float y", "float z"}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
    Element face{"face", {"list uchar int vertex_indices"}, {{3, 0, 1, 2}}};
    // The body is 49 bytes: three vertices of 12 bytes, and a face of one length byte and three
    // ints of 4.
    std::string exact = plyFile(Encoding::LittleEndian, {vertex, face});
    Read fits = readBytes(exact);
    ASSERT_TRUE(fits.ok) << fits.out;
    EXPECT_EQ(fits.data.triangles.size(), 1u);
    // With 48 bytes left the counts still look possible, as a face might have been an empty list.
    // The missing byte is noticed only within the list, so the reason differs from that of a count
    // that is too high.
    expectRefused(readBytes(exact.substr(0, exact.size() - 1)),
                  "element `face' entry 1, property `vertex_indices': the file ends within the list");
    // An ASCII body may end without a line end.
    std::string ascii = plyFile(Encoding::Ascii, {vertex, face});
    while (ascii.back() == '\n' || ascii.back() == ' ') ascii.pop_back();
    // The last index now ends with the file itself and has to count as a complete number.
    Read unterminated = readBytes(ascii);
    ASSERT_TRUE(unterminated.ok) << unterminated.out;
    EXPECT_EQ(unterminated.data.triangles.size(), 1u);
}

TEST(PlyReaderTest, TruncatedOrMalformedBodiesAreRefused) {
    // The uchar makes an entry 13 bytes long, three floats and one byte; the cut below is worked
    // out from that size.
    Element vertex{
        "vertex", {"float x", "float y", "float z", "uchar red"}, {{0, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 0, 3}}};
    Element face{"face", {"list uchar int vertex_indices"}, {{3, 0, 1, 2}, {3, 2, 1, 0}}};
    for (Encoding e : {Encoding::LittleEndian, Encoding::BigEndian}) {
        SCOPED_TRACE(formatName(e));
        const std::string whole = plyFile(e, {vertex, face});
        // header() is called again just for its length, so that the cuts are placed in the body
        // whatever the length of the format's name.
        const size_t headerSize = header(e, {vertex, face}).size();
        // Cut within the second vertex: the counts no longer fit.
        expectRefused(readBytes(whole.substr(0, headerSize + 13 + 5)),
                      "the element `vertex' has 3 entries, more than the file can hold");
        // Cut within the last face's list.
        expectRefused(readBytes(whole.substr(0, whole.size() - 2)),
                      "element `face' entry 2, property `vertex_indices': the file ends within the list");
    }
    const std::string start =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    struct Case {
        const char* label;
        std::string body;
        std::string reason;
    };
    // The bodies follow a header of three vertices and one face. 2.5 must not be cut to a length
    // of 2, nor may -3 be taken for a huge unsigned length. The token of 100 digits is refused for
    // its length, and the message shows its first 40 characters and three dots.
    const Case cases[] = {
        {"a word for a coordinate", "0 0 0\n1 zero 0\n0 1 0\n3 0 1 2\n",
         "element `vertex' entry 2, property `y': `zero' is not a number"},
        {"a number with a tail", "0 0 0\n1 0 0\n0 1 0x\n3 0 1 2\n",
         "element `vertex' entry 3, property `z': `0x' is not a number"},
        {"a word for an index", "0 0 0\n1 0 0\n0 1 0\n3 0 one 2\n",
         "element `face' entry 1, property `vertex_indices': `one' is not a number"},
        {"a list length that is no whole number", "0 0 0\n1 0 0\n0 1 0\n2.5 0 1 2\n",
         "element `face' entry 1, property `vertex_indices': 2.5 is not a list length"},
        {"a negative list length", "0 0 0\n1 0 0\n0 1 0\n-3 0 1 2\n",
         "element `face' entry 1, property `vertex_indices': -3 is not a list length"},
        {"an endless token", "0 0 0\n1 0 0\n0 1 " + std::string(100, '7') + "\n3 0 1 2\n",
         "element `vertex' entry 3, property `z': `" + std::string(40, '7') + "...' is not a number"},
        {"the last item missing", "0 0 0\n1 0 0\n0 1 0\n3 0 1\n",
         "element `face' entry 1, property `vertex_indices': the file ends within the list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        expectRefused(readBytes(start + c.body), c.reason);
    }
    // Coordinates that are not finite in ASCII ("nan", "inf") are numbers:
    // the vertex is kept at the origin and its faces dropped.
    Read r = readBytes(start + "0 0 0\n1 0 inf\n0 1 0\n3 0 1 2\n");
    // The second vertex has an infinite z and is at index 2. The read succeeds, unlike that of a
    // word such as "zero", which refuses the whole file.
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.data.triangles.empty());
    EXPECT_EQ(r.data.vertices.at(2).z, 0);
}

// Normals and texture coordinates that are not finite become zero.
TEST(PlyReaderTest, NormalsAndTextureCoordinatesThatAreNotFiniteBecomeZero) {
    Read r = readBytes(
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "property float nx\nproperty float ny\nproperty float nz\nproperty float u\nproperty float v\n"
        "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
        "0 0 0 0 nan 1 inf 0.5\n1 0 0 0 0 1 0.25 -inf\n0 1 0 0 0 1 0 0\n3 0 1 2\n");
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.out, "");
    // The positions are all finite, so the face stays: bad normals or texture coordinates do not
    // cost a triangle.
    EXPECT_EQ(r.data.triangles.size(), 1u);
    // The normal read was 0 nan 1. One bad part makes the whole normal zero; the good 1 in z is
    // not kept.
    EXPECT_EQ(r.data.normals.at(1).length(), 0);
    EXPECT_EQ(r.data.normals.at(2).z, 1);
    // Texture coordinates are treated part by part instead: from inf 0.5 only the first becomes 0,
    // and from 0.25 -inf only the second.
    EXPECT_EQ(r.data.texCoords.at(1).x, 0);
    EXPECT_EQ(r.data.texCoords.at(1).y, 0.5);
    EXPECT_EQ(r.data.texCoords.at(2).x, 0.25);
    EXPECT_EQ(r.data.texCoords.at(2).y, 0);
}

TEST(PlyReaderTest, FileThatCannotBeRead) {
    TempDir dir;
    MeshData data;
    // Entries left from before, to show that a failed read empties the list and does not leave an
    // older mesh behind.
    data.vertices.assign(3, Vector(1, 1, 1));
    // A directory and a name that does not exist. Both give the warning of a file that cannot be
    // read, not the one of a broken PLY file.
    for (const std::string& path : {dir.path, dir.path + "/none.ply"}) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(readPlyFile(path.c_str(), data));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: cannot read mesh file `" + path + "'\n");
        EXPECT_TRUE(data.vertices.empty());
    }
}

}  // namespace
