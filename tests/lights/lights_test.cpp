// Lights: point, rectangular and spherical lights, their sample positions,
// the side they shine on, their scene-file properties and the order in which
// they draw from the sample's random stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/element_classes.h"
#include "lights/lights.h"
#include "math/test_random_stream.h"
#include "scene/scene.h"
#include "scene/scene_parser.h"
#include "support/temp_dir.h"

namespace {

// The draw that follows `n` draws of a fresh sequence; leaves the sequence
// restarted.
int drawAfter(int n) {
    // Works on the one global sequence and loses its place. A caller must therefore store its own
    // next draw in a variable first: the order in which the two arguments of EXPECT_EQ are
    // evaluated is not fixed.
    resetRandomSequence();
    for (int i = 0; i < n; i++) randomInt15();
    int next = randomInt15();
    resetRandomSequence();
    return next;
}

// This and isColor compare exactly, without a tolerance, since the lights are expected to hand on
// their colour unchanged or give pure black.
bool isBlack(const Color& c) { return c.r == 0 && c.g == 0 && c.b == 0; }
bool isColor(const Color& c, const Color& expected) {
    return c.r == expected.r && c.g == expected.g && c.b == expected.b;
}

// Gives each test a restarted random sequence and a parser for setting properties. The tests that
// predict samples rely on testCtx drawing from the same global sequence as randomInt15() and
// randomFloat().
class LightsTest : public ::testing::Test {
  protected:
    void SetUp() override { resetRandomSequence(); }
    DefaultSceneParser parser{createElement};

    // Copies the text into an array first, because setProperty gets a buffer that may be written
    // to and string literals may not be. Text longer than a scene line would be cut off.
    void set(RectLight& light, const char* name, const char* text) {
        char value[MAX_LINE_LENGTH + 1];
        snprintf(value, sizeof(value), "%s", text);
        EXPECT_TRUE(light.setProperty(parser, name, value)) << name << " " << text;
    }
};

TEST_F(LightsTest, PointLightIsTheSameFromEveryDirection) {
    PointLight light;
    light.pos = Vector(1, 2, 3);
    light.col = Color(5, 6, 7);
    EXPECT_EQ(light.getNumSamples(), 1);
    // One of the points is the light's own position, where the distance is zero.
    for (const Vector& hit : {Vector(0, 0, 0), Vector(1, 2, -100), Vector(1, 2, 3), Vector(-50, 40, 3)}) {
        Vector pos(0, 0, 0);
        Color col(0, 0, 0);
        light.getNthSample(0, hit, pos, col, testCtx);
        EXPECT_EQ(pos.x, 1);
        EXPECT_EQ(pos.y, 2);
        EXPECT_EQ(pos.z, 3);
        EXPECT_TRUE(isColor(col, Color(5, 6, 7)));
    }
    // Fetched before the comparison because drawAfter() restarts the sequence.
    int nextDraw = randomInt15();
    EXPECT_EQ(nextDraw, drawAfter(0)) << "a point light draws no random numbers";
}

TEST_F(LightsTest, DefaultLightColour) {
    PointLight point;
    RectLight rect;
    SphereLight sphere;
    // The casts give the list one element type; three different pointer types in braces would not
    // compile.
    for (Light* light : {static_cast<Light*>(&point), static_cast<Light*>(&rect), static_cast<Light*>(&sphere)}) {
        EXPECT_TRUE(isColor(light->col, Color(10000, 10000, 10000)));
        EXPECT_EQ(light->getElementType(), ELEM_LIGHT);
    }
    EXPECT_EQ(rect.getNumSamples(), 1);
    EXPECT_EQ(sphere.getNumSamples(), 0) << "no samples until \"samples\" is given";
}

TEST_F(LightsTest, RectLightSamplesFallInTheirGridCells) {
    RectLight light;
    light.xSubd = 4;
    light.ySubd = 2;
    ASSERT_EQ(light.getNumSamples(), 8);
    // Over many rounds each sample stays inside its own cell of the unit
    // square (column idx mod 4, row idx div 4), before the -0.5 shift.
    for (int round = 0; round < 200; round++) {
        for (int idx = 0; idx < 8; idx++) {
            Vector pos;
            Color col;
            light.getNthSample(idx, Vector(0, 0, 1), pos, col, testCtx);
            // idx / 4 divides integers and so gives the whole row number. The results are stored
            // as doubles, which makes the divisions below fractional.
            double column = idx % 4, row = idx / 4;
            EXPECT_GE(pos.x + 0.5, column / 4) << idx;
            EXPECT_LT(pos.x + 0.5, (column + 1) / 4) << idx;
            EXPECT_GE(pos.y + 0.5, row / 2) << idx;
            EXPECT_LT(pos.y + 0.5, (row + 1) / 2) << idx;
            // The light is not moved or turned, so its samples lie in its own plane z = 0.
            EXPECT_EQ(pos.z, 0);
        }
    }
    // Sample 5 in particular: column 1, row 1.
    Vector pos;
    Color col;
    light.getNthSample(5, Vector(0, 0, 1), pos, col, testCtx);
    // Column 1 of 4 spans 0.25 to 0.5 of the unit square and row 1 of 2 spans 0.5 to 1; less the
    // shift of 0.5 this gives -0.25 to 0 and 0 to 0.5.
    EXPECT_TRUE(pos.x >= -0.25 && pos.x < 0) << pos.x;
    EXPECT_TRUE(pos.y >= 0 && pos.y < 0.5) << pos.y;
}

TEST_F(LightsTest, RectLightDrawsXThenY) {
    // The declarators are evaluated from left to right, so u1 is the first draw. After the restart
    // the light gets the same two numbers.
    double u1 = randomFloat(), u2 = randomFloat();
    resetRandomSequence();
    RectLight light;
    light.width = 2;
    light.height = 4;
    Vector pos;
    Color col;
    light.getNthSample(0, Vector(0, 0, 1), pos, col, testCtx);
    // Width and height differ so that swapped draws or swapped sides would not go unnoticed.
    EXPECT_NEAR(pos.x, (u1 - 0.5) * 2, 1e-6);
    EXPECT_NEAR(pos.y, (u2 - 0.5) * 4, 1e-6);
    int nextDraw = randomInt15();
    // The light must have taken exactly two draws for one sample.
    EXPECT_EQ(nextDraw, drawAfter(2));
}

// The lights' batch of samples must be exactly the samples one at a time:
// the same positions and colours, bit for bit, and the same draws from the
// stream (the next draw after the batch agrees too). A batch may start in
// the middle of a row of the grid and span several rows.
TEST_F(LightsTest, SamplesInABatchAreTheSamplesOneAtATime) {
    RectLight rect;
    rect.width = 3;
    rect.height = 1.5f;
    rect.xSubd = 3;
    rect.ySubd = 5;
    rect.T.rotate(0.3, -1.2, 0.4);
    rect.T.translate(Vector(1, 9, -2));
    // T was changed directly here, so its inverse has to be renewed by hand. Setting a transform
    // through setProperty keeps the two in step.
    rect.IT = inverseTransform(rect.T);
    SphereLight sphere;
    sphere.pos = Vector(-2, 7, 1);
    sphere.radius = 0.75f;
    sphere.samples = 9;
    PointLight point;
    point.pos = Vector(3, 4, 5);
    struct Case {
        const char* name;
        Light* light;
        // The batch covers samples first to first + count - 1. With 3 columns, the one from
        // mid-row runs from sample 4 (row 1, column 1) to sample 11 (row 3, column 2).
        int first, count;
    } cases[] = {
        {"rectangle, whole grid", &rect, 0, 15}, {"rectangle, from mid-row", &rect, 4, 8},
        {"rectangle, one sample", &rect, 14, 1}, {"sphere", &sphere, 2, 7},
        {"point", &point, 0, 1},
    };
    // Points on both sides of the rectangle's plane (lit and not).
    const Vector points[] = {Vector(0, 0, 0), Vector(1, 20, -2), Vector(0.5, -3, 4)};
    for (const Case& c : cases) {
        for (const Vector& p : points) {
            // Two contexts made from the same numbers start equal streams. They are made anew for
            // each point but not between samples, because the single calls must use up the stream
            // as the batch does.
            SampleContext batchCtx(7, 3, 1), singleCtx(7, 3, 1);
            // Room for the largest batch, the whole grid of 15.
            Vector positions[16];
            Color colors[16];
            c.light->getSamples(c.first, c.count, p, positions, colors, batchCtx);
            for (int i = 0; i < c.count; i++) {
                Vector pos;
                Color col;
                c.light->getNthSample(c.first + i, p, pos, col, singleCtx);
                // Comparing the bytes is stricter than ==, which takes 0 and -0 for equal.
                EXPECT_TRUE(std::memcmp(&pos, &positions[i], sizeof pos) == 0) << c.name << ", sample " << i;
                EXPECT_TRUE(isColor(colors[i], col)) << c.name << ", sample " << i;
            }
            // Equal positions do not show that the batch stopped drawing at the right place; the
            // next draw does.
            EXPECT_EQ(batchCtx.random.nextInt15(), singleCtx.random.nextInt15()) << c.name;
        }
    }
}

TEST_F(LightsTest, RectLightShinesOnlyTowardPlusZ) {
    RectLight light;
    light.col = Color(3, 2, 1);
    // Points in the plane are unlit whether they fall inside the rectangle (0.3, 0.2) or outside
    // it (5, 5). In front, the distance to the side does not matter: (100, -50, 0.001) is lit.
    struct {
        Vector hit;
        bool lit;
    } cases[] = {
        {Vector(0, 0, 1), true},       {Vector(100, -50, 0.001), true}, {Vector(0, 0, 0), false},
        {Vector(0.3, 0.2, 0), false},  {Vector(5, 5, 0), false},        {Vector(0, 0, -1), false},
        {Vector(0, 0, -1e-9), false},
    };
    for (const auto& tc : cases) {
        // Each call picks another position on the rectangle, and the side must come out the same
        // for all of them.
        for (int i = 0; i < 20; i++) {
            Vector pos;
            // Starts with a colour that is neither black nor the light's, so a call that left it
            // untouched would fail in both cases.
            Color col(-1, -1, -1);
            light.getNthSample(0, tc.hit, pos, col, testCtx);
            if (tc.lit)
                EXPECT_TRUE(isColor(col, Color(3, 2, 1))) << tc.hit.x << " " << tc.hit.y << " " << tc.hit.z;
            else
                EXPECT_TRUE(isBlack(col)) << tc.hit.x << " " << tc.hit.y << " " << tc.hit.z;
        }
    }
}

// The side test in a batch of samples decides as it does for one sample at
// a time: a point exactly in the rectangle's plane is not lit, in front of
// it is, behind it is not; whether the plane is the light's own z = 0 or
// moved there.
TEST_F(LightsTest, RectLightBatchShinesOnTheSameSideAsOneSample) {
    const double tiny = 1e-9;
    struct {
        const char* name;
        double lift;  // the light's plane: z = lift
        Vector hit;
        bool lit;
    } cases[] = {
        {"in the plane", 0, Vector(0.3, -0.2, 0), false},
        {"in the plane, negative zero", 0, Vector(0, 0, -0.0), false},
        {"in the plane, far out to the side", 0, Vector(-40, 25, 0), false},
        {"just in front", 0, Vector(0.3, -0.2, tiny), true},
        {"just behind", 0, Vector(0.3, -0.2, -tiny), false},
        {"in the plane of a lifted light", 10, Vector(2, 1, 10), false},
        {"just in front of a lifted light", 10, Vector(2, 1, 10 + 1e-6), true},
        {"just behind a lifted light", 10, Vector(2, 1, 10 - 1e-6), false},
    };
    for (const auto& tc : cases) {
        RectLight light;
        light.col = Color(3, 2, 1);
        light.xSubd = 3;
        light.ySubd = 2;
        light.T.translate(Vector(0, 0, tc.lift));
        // The light's plane is moved by writing to T, so the inverse must be made anew before the
        // first sample.
        light.IT = inverseTransform(light.T);
        // The whole grid, and a batch that starts in the middle of a row.
        for (int first : {0, 2}) {
            // The grid has 6 samples. From 2 there are 4 left: the last of row 0 and the three of
            // row 1.
            const int count = light.getNumSamples() - first;
            SampleContext batchCtx(5, 6, 0), singleCtx(5, 6, 0);
            Vector positions[6];
            Color colors[6];
            light.getSamples(first, count, tc.hit, positions, colors, batchCtx);
            for (int i = 0; i < count; i++) {
                Vector pos;
                Color col(-1, -1, -1);
                light.getNthSample(first + i, tc.hit, pos, col, singleCtx);
                EXPECT_TRUE(isColor(colors[i], col)) << tc.name << ", batch from " << first << ", sample " << i;
                // Agreement alone would also hold if both ways were wrong in the same manner, so
                // the batch is checked against the expected side too.
                EXPECT_TRUE(tc.lit ? isColor(colors[i], Color(3, 2, 1)) : isBlack(colors[i]))
                    << tc.name << ", batch from " << first << ", sample " << i;
            }
        }
    }
}

TEST_F(LightsTest, RectLightSubdivisionValues) {
    // The leading whole number counts and the rest is ignored: "2.7" gives 2 and "5x" gives 5.
    // Text without a number, zero and negative values end up as 1, so the grid is never empty.
    struct {
        const char* value;
        int expected;
    } cases[] = {
        {"4", 4}, {"1", 1}, {"0", 1}, {"-3", 1}, {"abc", 1}, {"2.7", 2}, {"5x", 5}, {"+6", 6}, {"10000", 10000},
    };
    for (const auto& tc : cases) {
        RectLight light;
        set(light, "xSubd", tc.value);
        set(light, "ySubd", "3");
        EXPECT_EQ(light.xSubd, tc.expected) << tc.value;
        EXPECT_EQ(light.ySubd, 3) << tc.value;
        // For "10000" this is 30000 samples: the limit holds for each side, not for their product.
        EXPECT_EQ(light.getNumSamples(), tc.expected * 3) << tc.value;

        // A second light shows the other side on its own, with xSubd left at its default of 1.
        RectLight other;
        set(other, "ySubd", tc.value);
        EXPECT_EQ(other.ySubd, tc.expected) << tc.value;
        EXPECT_EQ(other.xSubd, 1) << tc.value;
    }
    // Counts beyond the sample limit are refused, and leave the light as it was.
    for (const char* value : {"10001", "32769", "99999999999"}) {
        for (const char* name : {"xSubd", "ySubd"}) {
            RectLight light;
            // A copy that may be written to, with the terminating zero included by the + 1.
            std::vector<char> text(value, value + strlen(value) + 1);
            try {
                light.setProperty(parser, name, text.data());
                // Reached only when setProperty did not throw.
                ADD_FAILURE() << name << " " << value << " accepted";
            } catch (const SyntaxError& err) {
                // The message names the property that was set. The longest value does not fit in
                // 32 bits and must get the same answer as one that is just too large.
                EXPECT_EQ(std::string(err.msg), std::string(name) + " must be at most 10000") << value;
            }
            // The grid is still 1 x 1, so nothing was stored before the value was refused.
            EXPECT_EQ(light.getNumSamples(), 1) << name << " " << value;
        }
    }
    RectLight light;
    char value[] = "4";
    // False means that the name is not handled by this method. Names are case-sensitive, as
    // "xsubd" shows. A scene file can still set width and color on this light, but they do not go
    // through here; pos and samples are properties of the other lights.
    for (const char* name : {"xsubd", "width", "color", "pos", "samples"}) {
        EXPECT_FALSE(light.setProperty(parser, name, value)) << name;
    }
    EXPECT_EQ(light.xSubd, 1);
}

TEST_F(LightsTest, RectLightPlacement) {
    // Scaled to 2 x 4, pitched half a turn about x (so it faces -z) and
    // lifted to z = 10.
    RectLight light;
    set(light, "scale", "(2, 4, 1)");
    set(light, "rotate", "0 3.14159265358979 0");
    set(light, "translate", "0,0,10");
    // The order of the three calls matters. The turn is about the origin, so a lift made before it
    // would end at z = -10 instead of 10. Numbers are accepted with brackets, with commas or with
    // blanks alone.
    for (int i = 0; i < 100; i++) {
        Vector pos;
        Color col;
        // The colour depends on the point that is lit, not on the sample: this point is below the
        // light, the one in the next call above it.
        light.getNthSample(0, Vector(0.5, 0.5, 0), pos, col, testCtx);
        EXPECT_LE(std::fabs(pos.x), 1 + 1e-9);
        EXPECT_LE(std::fabs(pos.y), 2 + 1e-9);
        // Half a turn is given with 15 digits only, so z may be off by a tiny amount.
        EXPECT_NEAR(pos.z, 10, 1e-6);
        EXPECT_FALSE(isBlack(col)) << "below the light, on its shining side";
        light.getNthSample(0, Vector(0, 0, 20), pos, col, testCtx);
        EXPECT_TRUE(isBlack(col)) << "above a light that faces down";
    }
    // IT stays the inverse of T.
    Vector p(3, -2, 7);
    // Going into the light's space and back must return the same point, which holds only if each
    // of the three transforms also updated IT.
    Vector back = light.T.transformPoint(light.IT.transformPoint(p));
    EXPECT_NEAR(back.x, p.x, 1e-9);
    EXPECT_NEAR(back.y, p.y, 1e-9);
    EXPECT_NEAR(back.z, p.z, 1e-9);

    // Too few numbers, none at all and words that are no numbers get the same message.
    for (const char* bad : {"1 2", "", "a b c"}) {
        RectLight broken;
        char value[16];
        snprintf(value, sizeof(value), "%s", bad);
        try {
            broken.setProperty(parser, "translate", value);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const SyntaxError& e) {
            EXPECT_STREQ(e.msg, "Expected three double values");
        }
    }
}

TEST_F(LightsTest, SphereLightSamplesLieOnABandOfTheUpperHalf) {
    SphereLight light;
    light.pos = Vector(1, 2, 3);
    light.radius = 2;
    light.samples = 5;
    EXPECT_EQ(light.getNumSamples(), 5);
    // The elevation is the root of pi / 2 times a draw from 0 to 1, so it ends at about 1.2533
    // rad. Its sine is 0.950, which for radius 2 makes the top 1.900.
    const double topOfBand = 2 * std::sin(std::sqrt(M_PI / 2));  // about 71.8 degrees up
    double highest = 0;
    for (int i = 0; i < 500; i++) {
        Vector pos;
        Color col;
        // The sample number runs through 0 to 4 again and again; every one of them may fall
        // anywhere on the band.
        light.getNthSample(i % 5, Vector(0, 0, 100), pos, col, testCtx);
        Vector s = pos - light.pos;
        EXPECT_NEAR(s.length(), 2, 1e-5);
        // The lower edge belongs to the band: a draw of 0 gives elevation 0, level with the
        // centre.
        EXPECT_GE(s.z, 0);
        EXPECT_LE(s.z, topOfBand + 1e-6);
        highest = std::max(highest, s.z);
    }
    // The bounds above would also hold for a narrower band. Some of the 500 samples must come
    // within 5 % of the top.
    EXPECT_GT(highest, 0.95 * topOfBand);
}

TEST_F(LightsTest, SphereLightDrawsAzimuthThenElevation) {
    double u1 = randomFloat(), u2 = randomFloat();
    resetRandomSequence();
    SphereLight light;
    light.samples = 1;
    Vector pos;
    Color col;
    light.getNthSample(0, Vector(0, 0, 10), pos, col, testCtx);
    double azimuth = std::atan2(pos.y, pos.x);
    // atan2 answers between -pi and pi, while the light's azimuth runs from 0 to 2 pi. For u1 =
    // 0.75 atan2 gives -pi / 2, which becomes 3 pi / 2.
    if (azimuth < 0) azimuth += 2 * M_PI;
    EXPECT_NEAR(azimuth, 2 * M_PI * u1, 1e-5);
    // The light has its default centre and radius here, so z is the sine of the elevation and asin
    // gives the angle back. The tolerance leaves room for values rounded to float.
    EXPECT_NEAR(std::asin(pos.z), std::sqrt(M_PI / 2 * u2), 1e-5);
    int nextDraw = randomInt15();
    EXPECT_EQ(nextDraw, drawAfter(2));
}

// Sample positions to the last bit: x is rounded to float after the sum and
// again after the division, y only after the sum.
TEST_F(LightsTest, RectLightSampleRoundings) {
    // Sides such as 3, 5 and 7 have no exact reciprocal in binary, so there a rounding in the
    // wrong place can change the last bit. The 1 x 1 grid is the plain case.
    struct {
        int xSubd, ySubd;
        float width, height;
    } cases[] = {
        {1, 1, 1, 1}, {3, 3, 1, 1}, {5, 7, 2.5f, 0.3f}, {4, 6, 1, 3},
    };
    for (const auto& tc : cases) {
        RectLight light;
        light.xSubd = tc.xSubd;
        light.ySubd = tc.ySubd;
        light.width = tc.width;
        light.height = tc.height;
        // Each round starts one draw further into the sequence, so every cell is tried with 50
        // different pairs of numbers.
        for (int round = 0; round < 50; round++) {
            for (int idx = 0; idx < light.getNumSamples(); idx++) {
                int column = idx % tc.xSubd, row = idx / tc.xSubd;
                resetRandomSequence();
                for (int i = 0; i < round; i++) randomInt15();
                double u1 = randomFloat(), u2 = randomFloat();
                // The sum is rounded to float first, then divided as a double, and the quotient is
                // rounded to float again. Leaving out either cast changes some results.
                float x = static_cast<float>(static_cast<float>(column + u1) / static_cast<double>(tc.xSubd));
                // Here the quotient stays a double, so x and y are not treated alike and cannot
                // share one formula.
                double y = static_cast<double>(static_cast<float>(row + u2)) / tc.ySubd;

                resetRandomSequence();
                // Skips the same number of draws as above, so the light gets u1 and u2 again.
                for (int i = 0; i < round; i++) randomInt15();
                Vector pos;
                Color col;
                light.getNthSample(idx, Vector(0, 0, 1), pos, col, testCtx);
                // Compared without a tolerance, since the rounding itself is under test. The shift
                // and the scaling are done in double.
                EXPECT_EQ(pos.x, (x - 0.5) * tc.width) << tc.xSubd << "x" << tc.ySubd << " sample " << idx;
                EXPECT_EQ(pos.y, (y - 0.5) * tc.height) << tc.xSubd << "x" << tc.ySubd << " sample " << idx;
            }
        }
    }
}

// The azimuth and the squared elevation are rounded to float, and so are
// their cosine and sine and the unit offsets; the elevation itself and the
// trigonometry are double.
TEST_F(LightsTest, SphereLightSampleRoundings) {
    struct {
        Vector pos;
        float radius;
    } cases[] = {
        {Vector(0, 0, 0), 1}, {Vector(1, -2, 3), 2}, {Vector(-4, 0.5, 10), 0.5f},
    };
    for (const auto& tc : cases) {
        SphereLight light;
        light.pos = tc.pos;
        light.radius = tc.radius;
        light.samples = 1;
        resetRandomSequence();
        for (int i = 0; i < 2000; i++) {
            // At the start of pass i the stream stands at draw 2 * i. That holds because the
            // light, after the replay below, takes exactly two draws and so leaves the stream
            // where the next pass begins.
            double u1 = randomFloat(), u2 = randomFloat();
            // The angle is rounded before its cosine and sine are taken, so both start from the
            // rounded value.
            float a = static_cast<float>(2 * M_PI * u1);
            float cosA = static_cast<float>(std::cos(static_cast<double>(a)));
            float sinA = static_cast<float>(std::sin(static_cast<double>(a)));
            float b = static_cast<float>(M_PI / 2 * u2);
            // The root is taken of the rounded square but is not rounded itself.
            double e = std::sqrt(static_cast<double>(b));
            // The product is formed in double from an unrounded cosine and a rounded one, and only
            // then cut to float.
            float x = static_cast<float>(std::cos(e) * cosA);
            float y = static_cast<float>(std::cos(e) * sinA);
            float z = static_cast<float>(std::sin(e));
            // The offset is scaled by the radius before the centre is added. In the other order
            // the large coordinates would swallow some of the last bits.
            Vector expected = tc.pos + Vector(x * tc.radius, y * tc.radius, z * tc.radius);

            // Replay the same two draws for the light.
            resetRandomSequence();
            for (int k = 0; k < 2 * i; k++) randomInt15();
            Vector pos;
            Color col;
            light.getNthSample(0, tc.pos + Vector(0, 0, 100), pos, col, testCtx);
            // ASSERT stops at the first sample that differs, where EXPECT could repeat the message
            // thousands of times.
            ASSERT_EQ(pos.x, expected.x) << "draw " << i;
            ASSERT_EQ(pos.y, expected.y) << "draw " << i;
            ASSERT_EQ(pos.z, expected.z) << "draw " << i;
        }
    }
}

TEST_F(LightsTest, SphereLightLightsOnlyPointsAboveItsSamples) {
    SphereLight light;
    light.pos = Vector(0, 0, 5);
    light.radius = 1;
    light.samples = 1;
    light.col = Color(1, 2, 3);
    struct {
        const char* name;
        Vector hit;
        // The band runs from z = 5 up to about 5.95. A point at z = 6 is above every sample, and
        // one at z = 5 above none. At z = 5.5 a sample is below the point when its sine is under
        // 0.5, which is so for about 17 % of the draws, or some 35 of 200.
        int expectedLit;  // of 200 samples; -1: some but not all
    } cases[] = {
        {"level with the centre", Vector(10, 0, 5), 0},
        {"below the centre", Vector(0, 0, 0), 0},
        {"far below", Vector(3, 3, -100), 0},
        {"above the band", Vector(0, 0, 6), 200},
        {"far above", Vector(50, 50, 100), 200},
        {"inside the band", Vector(0, 0, 5.5), -1},
    };
    for (const auto& tc : cases) {
        int lit = 0;
        for (int i = 0; i < 200; i++) {
            Vector pos;
            Color col;
            light.getNthSample(0, tc.hit, pos, col, testCtx);
            if (isColor(col, Color(1, 2, 3)))
                lit++;
            else
                EXPECT_TRUE(isBlack(col)) << tc.name;
            // The sample is lit exactly when the point lies higher in z.
            EXPECT_EQ(isBlack(col), !(tc.hit.z > pos.z)) << tc.name;
        }
        // The case inside the band depends on the draws, so no exact number is expected, only that
        // both outcomes occur.
        if (tc.expectedLit >= 0)
            EXPECT_EQ(lit, tc.expectedLit) << tc.name;
        else
            EXPECT_TRUE(lit > 0 && lit < 200) << tc.name << ": " << lit;
    }
}

// Properties as a scene file sets them.
TEST(LightsSceneFileTest, PropertiesAreRegistered) {
    TempDir dir;
    std::string path =
        dir.write("lights.quorin",
                  "PointLight p {\n color 1 2 3\n pos (4, 5, 6)\n}\n"
                  "RectLight r {\n color 7 8 9\n width 2.5\n height 0.5\n xSubd 3\n ySubd -1\n translate 0 0 4\n}\n"
                  "SphereLight s {\n color 10 11 12\n radius 0.25\n pos 1 1 1\n samples 6\n}\n"
                  "Camera {\n}\n");
    Scene local;
    // Errors from loading go to standard error; they are captured so that they can be shown on
    // failure and checked to be absent on success.
    testing::internal::CaptureStderr();
    bool ok = loadScene(local, path.c_str());
    std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << errors;
    EXPECT_EQ(errors, "");
    // The number is checked before the list is indexed below. The lights stand in it in the order
    // of the file.
    ASSERT_EQ(local.lights.size(), 3u);

    PointLight* p = dynamic_cast<PointLight*>(local.lights[0]);
    RectLight* r = dynamic_cast<RectLight*>(local.lights[1]);
    SphereLight* s = dynamic_cast<SphereLight*>(local.lights[2]);
    // A dynamic_cast to the wrong class gives null, so this must come before the pointers are
    // used.
    ASSERT_TRUE(p && r && s);
    EXPECT_TRUE(isColor(p->col, Color(1, 2, 3)));
    EXPECT_EQ(p->pos.x, 4);
    EXPECT_EQ(p->pos.z, 6);
    EXPECT_TRUE(isColor(r->col, Color(7, 8, 9)));
    EXPECT_EQ(r->width, 2.5f);
    EXPECT_EQ(r->height, 0.5f);
    // xSubd is 3 and the -1 for ySubd is raised to 1, which makes 3 * 1 samples.
    EXPECT_EQ(r->getNumSamples(), 3);
    EXPECT_EQ(r->T.transformPoint(Vector(0, 0, 0)).z, 4);
    // The translation reached the inverse too: the light's place at z = 4 is the origin of its own
    // space.
    EXPECT_EQ(r->IT.transformPoint(Vector(0, 0, 4)).z, 0);
    EXPECT_TRUE(isColor(s->col, Color(10, 11, 12)));
    // Like 2.5 and 0.5 above, 0.25 is exact in binary, so the parsed value can be compared with
    // ==.
    EXPECT_EQ(s->radius, 0.25f);
    EXPECT_EQ(s->pos.y, 1);
    EXPECT_EQ(s->getNumSamples(), 6);
}

}  // namespace
