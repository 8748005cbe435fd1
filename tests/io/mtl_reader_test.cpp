// The material library reader: each statement it uses, image names with
// options and Windows separators, lines it cannot read, files it cannot open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/mtl_reader.h"
#include "support/temp_dir.h"

namespace {

// ok starts as false and skipped at 0, so a true or a higher count seen in a test came from the
// reader.
struct Library {
    bool ok = false;
    int skipped = 0;
    std::vector<MeshMaterial> materials;
};

// Puts the library in the folder "sub" and not at the root of dir, so that an image name joined to
// the wrong folder shows up in the tests.
Library readLibrary(const TempDir& dir, const std::string& text) {
    Library l;
    l.ok = readMtlFile(dir.write("sub/lib.mtl", text), l.materials, l.skipped);
    return l;
}

// Compares exactly, without a tolerance. Callers pass float literals such as 0.1f, so the reader
// has to turn the text "0.1" into that very float.
bool sameColor(const Color& c, float r, float g, float b) { return c.r == r && c.g == g && c.b == b; }

TEST(MtlReaderTest, Statements) {
    TempDir dir;
    const std::string folder = dir.path + "/sub/";
    struct Case {
        const char* label;
        const char* body;  // after "newmtl m"
        // A plain function pointer, which only a lambda without captures converts to. That is why
        // the folder comes in as an argument and is not captured.
        bool (*check)(const MeshMaterial&, const std::string& folder);
    };
    const Case cases[] = {
        {"defaults", "", [](const MeshMaterial& m, const std::string&) {
             // A material without statements keeps these values; illumination stays at -1 as long
             // as no illum line is read.
             return sameColor(m.diffuse, 0.8f, 0.8f, 0.8f) && sameColor(m.specular, 0, 0, 0) && m.shininess == 0 &&
                    m.opacity == 1 && m.refractionIndex == 1 && m.illumination == -1 && m.diffuseMap.empty();
         }},
        {"Kd", "Kd 0.5 0.25 1\n", [](const MeshMaterial& m, const std::string&) {
             return sameColor(m.diffuse, 0.5f, 0.25f, 1);
         }},
        {"one number is a grey", "Kd 0.5\n", [](const MeshMaterial& m, const std::string&) {
             return sameColor(m.diffuse, 0.5f, 0.5f, 0.5f);
         }},
        {"Ks and Ns", "Ks 0.1 0.2 0.3\nNs 40\n", [](const MeshMaterial& m, const std::string&) {
             return sameColor(m.specular, 0.1f, 0.2f, 0.3f) && m.shininess == 40;
         }},
        {"d", "d 0.25\n", [](const MeshMaterial& m, const std::string&) { return m.opacity == 0.25f; }},
        {"d -halo", "d -halo 0.5\n", [](const MeshMaterial& m, const std::string&) { return m.opacity == 0.5f; }},
        {"Tr is 1 - d", "Tr 0.25\n", [](const MeshMaterial& m, const std::string&) { return m.opacity == 0.75f; }},
        {"Ni and illum", "Ni 1.5\nillum 7\n", [](const MeshMaterial& m, const std::string&) {
             return m.refractionIndex == 1.5f && m.illumination == 7;
         }},
        {"map_Kd beside the library", "map_Kd wood.bmp\n", [](const MeshMaterial& m, const std::string& f) {
             return m.diffuseMap == f + "wood.bmp";
         }},
        {"map_Kd with backslashes and options", "map_Kd -s 1 1 1 -o 0 0 0 -clamp on .\\tex\\body.jpg\n",
         [](const MeshMaterial& m, const std::string& f) { return m.diffuseMap == f + "./tex/body.jpg"; }},
        {"map_Kd with a blank in the name", "map_Kd my wood.bmp\n", [](const MeshMaterial& m, const std::string& f) {
             // The blank does not end the name: what follows the keyword and its options is taken
             // as one file name.
             return m.diffuseMap == f + "my wood.bmp";
         }},
        {"map_Kd absolute", "map_Kd /textures/a.png\n", [](const MeshMaterial& m, const std::string&) {
             return m.diffuseMap == "/textures/a.png";
         }},
        {"statements not used are passed over", "Ka 1 1 1\nmap_Bump b.bmp\nKd 0 1 0\n",
         [](const MeshMaterial& m, const std::string&) { return sameColor(m.diffuse, 0, 1, 0) && m.diffuseMap.empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The newmtl line has to come before the body, because a statement ahead of any material
        // has no effect, as the next test shows.
        Library l = readLibrary(dir, std::string("# a comment\nnewmtl m\n") + c.body);
        ASSERT_TRUE(l.ok);
        // This holds for the Ka and map_Bump case as well: a statement that is not used does not
        // count as a line that cannot be read.
        EXPECT_EQ(l.skipped, 0);
        // Must be an ASSERT, as materials[0] is read right after it.
        ASSERT_EQ(l.materials.size(), 1u);
        EXPECT_EQ(l.materials[0].name, "m");
        EXPECT_TRUE(c.check(l.materials[0], folder));
    }
}

TEST(MtlReaderTest, NamesOrderAndUnreadableLines) {
    TempDir dir;
    // Five of these lines count as skipped: "Kd x y z", "Ns nan", "illum 99", "d" without a
    // number, and "map_Kd -s 1 1", whose option leaves no file name. The Kd before the first
    // newmtl is passed over without being counted.
    Library l = readLibrary(dir,
                            "Kd 1 0 0\n"               // before any material: passed over
                            "newmtl first one\nKd 1 0 0\n"
                            "newmtl\n"                 // no name: the unnamed material
                            "Kd x y z\n"               // refused
                            "newmtl second\nKd 0 1\nNs nan\nillum 99\nd\nmap_Kd -s 1 1\n");
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.materials.size(), 3u);
    EXPECT_EQ(l.materials[0].name, "first one");
    EXPECT_TRUE(sameColor(l.materials[0].diffuse, 1, 0, 0));
    EXPECT_EQ(l.materials[1].name, "");
    EXPECT_EQ(l.materials[2].name, "second");
    // "Kd 0 1" reads as a grey of 0 (the first number), the rest are refused.
    EXPECT_EQ(l.skipped, 5);
    // A refused statement leaves the default in place, the same values the "defaults" case above
    // checks.
    EXPECT_EQ(l.materials[2].shininess, 0);
    EXPECT_EQ(l.materials[2].illumination, -1);
    EXPECT_TRUE(l.materials[2].diffuseMap.empty());

    std::vector<MeshMaterial> none;
    int skipped = 0;
    // Neither failed read may add a material; one list serves both calls and is checked after
    // them.
    EXPECT_FALSE(readMtlFile(dir.path + "/absent.mtl", none, skipped));
    EXPECT_FALSE(readMtlFile(dir.path, none, skipped)) << "a directory is no library";
    EXPECT_TRUE(none.empty());
}

}  // namespace
