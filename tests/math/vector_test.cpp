// Vectors, colours and the per-sample random streams.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "math/color.h"
#include "math/random.h"
#include "math/vector.h"

namespace {

// Checks vector operators, ray construction, colour conversion and the random streams behind each
// sample. The vector, ray and colour tests compare small inputs with known results. The random
// tests pin the exact generator output, then the properties drawn from it: 15-bit fractions,
// streams fixed by seed, pixel and sample index, and points spread evenly over a disc. A stream
// carries state that advances with every draw, so the tests replay a sequence by copying a stream
// or building it again from the same key.
TEST(VectorTest, MaxDimensionPrefersTheLaterAxisOnTies) {
    struct Case {
        Vector v;
        int expected;
    };
    // Magnitude decides, not sign: (-3, 2, 1) gives 0. Ties are judged by magnitude too, so (2,
    // -2, 1) gives 1, and the zero vector gives 2.
    const Case cases[] = {
        {Vector(1, 1, 0), 1},  {Vector(1, 0, 1), 2},   {Vector(0, 0, 0), 2},
        {Vector(-3, 2, 1), 0}, {Vector(0, -5, 1), 1},  {Vector(1, 1, 1), 2},
        {Vector(0, 1, -4), 2}, {Vector(2, -2, 1), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.v.maxDimension(), c.expected) << "(" << c.v.x << ", " << c.v.y << ", " << c.v.z << ")";
    }
}

TEST(VectorTest, ArithmeticFollowsTheRightHandedConventions) {
    Vector x(1, 0, 0), y(0, 1, 0);
    // `^` is the cross product and `*` between vectors the dot product. C++ ranks `^` below `*`,
    // `+` and `==`, so a cross product inside a larger expression needs parentheses.
    Vector z = x ^ y;
    EXPECT_EQ(z.x, 0);
    EXPECT_EQ(z.y, 0);
    EXPECT_EQ(z.z, 1);
    Vector a(1, 2, 3), b(-4, 5, 0.5);
    EXPECT_DOUBLE_EQ(a * b, -4 + 10 + 1.5);
    Vector c = a ^ b;  // perpendicular to both factors
    EXPECT_NEAR(c * a, 0, 1e-12);
    EXPECT_NEAR(c * b, 0, 1e-12);

    Vector s = 2.0 * a, t = a * 2.0, q = a / 0.5;
    EXPECT_EQ(s.x, t.x);
    EXPECT_EQ(s.z, t.z);
    EXPECT_DOUBLE_EQ(q.y, 4);

    Vector d(3, 0, 4);
    // The old length is 5, so each component doubles.
    d.setLength(10);
    EXPECT_DOUBLE_EQ(d.x, 6);
    EXPECT_DOUBLE_EQ(d.z, 8);
    d.normalize();
    EXPECT_DOUBLE_EQ(d.length(), 1);

    Vector e(7, 8, 9);
    // Indexing yields a reference: writing e[1] changes e.y.
    e[1] = -1;
    EXPECT_EQ(e[0], 7);
    EXPECT_EQ(e.y, -1);
    EXPECT_EQ(e[2], 9);
}

TEST(RayTest, ConstructorsStartWithZeroBounceCounters) {
    Ray blank;
    EXPECT_EQ(blank.reflectionLevel, 0);
    EXPECT_EQ(blank.refractionLevel, 0);
    Ray r(Vector(1, 2, 3), Vector(0, 0, 2));
    EXPECT_EQ(r.reflectionLevel, 0);
    EXPECT_EQ(r.refractionLevel, 0);
    EXPECT_EQ(r.dir.z, 2);  // not normalized
}

TEST(ColorTest, ToRGB32ClampsAndTruncates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        Color c;
        int rs, gs, bs;
        uint32_t expected;
    };
    // Channels are clamped to 0 ... 1, scaled by 255 and cut off: 0.5 gives 127.5 and so 0x7F, and
    // 0.999 gives 254.7 and so 0xFE, where rounding would give 0xFF. NaN becomes 0 and infinities
    // go to the nearest end. The three integers are the bit positions of red, green and blue.
    const Case cases[] = {
        {Color(1, 0.5f, 0), 16, 8, 0, 0xFF7F00},
        {Color(2, -1, 1), 16, 8, 0, 0xFF00FF},
        {Color(0.999f, 0.999f, 0.999f), 16, 8, 0, 0xFEFEFE},
        {Color(nan, 1, nan), 16, 8, 0, 0x00FF00},
        {Color(1, 0.5f, 0), 0, 8, 16, 0x007FFF},  // window pixel formats may swap channels
        {Color(0.2f, 10000, -0.0f), 16, 8, 0, 0x33FF00},
        {Color(inf, -inf, 0.5f), 16, 8, 0, 0xFF007F},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.c.toRGB32(c.rs, c.gs, c.bs), c.expected) << c.c.r << " " << c.c.g << " " << c.c.b;
    }
    EXPECT_EQ(Color(1, 0.5f, 0).toRGB32(), 0xFF7F00u);  // default shifts
}

TEST(ColorTest, PackedValueGivesChannelsOver255) {
    // Dividing by 255, not 256, lets 0xFF reach exactly 1; 0x80 is then 128 / 255, slightly above
    // one half.
    Color c(static_cast<uint32_t>(0xFF8000));
    EXPECT_FLOAT_EQ(c.r, 1.0f);
    EXPECT_FLOAT_EQ(c.g, 128 / 255.0f);
    EXPECT_FLOAT_EQ(c.b, 0.0f);
    Color d(static_cast<uint32_t>(0xFF123456));  // the top byte is not a channel
    EXPECT_FLOAT_EQ(d.r, 0x12 / 255.0f);
    EXPECT_FLOAT_EQ(d.g, 0x34 / 255.0f);
    EXPECT_FLOAT_EQ(d.b, 0x56 / 255.0f);
}

TEST(ColorTest, SaturateMovesTowardTheGreyMean) {
    struct Case {
        Color in;
        float saturation;
        Color expected;
    };
    // Each channel becomes mean + (channel - mean) * saturation. For (3, 0, 0) with factor 2 the
    // mean is 1, giving 1 + 2 * 2 = 5 and 1 - 1 * 2 = -1, so results are not clamped. Factor 0
    // leaves the grey mean and 1 the input.
    const Case cases[] = {
        {Color(1, 0, 0), 0.3f, Color(0.53333f, 0.23333f, 0.23333f)},
        {Color(1, 0, 0.5f), 0, Color(0.5f, 0.5f, 0.5f)},
        {Color(0.1f, 0.7f, 0.4f), 1, Color(0.1f, 0.7f, 0.4f)},
        {Color(3, 0, 0), 2, Color(5, -1, -1)},
    };
    for (const Case& c : cases) {
        Color out = c.in.saturate(c.saturation);
        EXPECT_NEAR(out.r, c.expected.r, 1e-5);
        EXPECT_NEAR(out.g, c.expected.g, 1e-5);
        EXPECT_NEAR(out.b, c.expected.b, 1e-5);
    }
}

TEST(ColorTest, DifferenceIsTheSumOfAbsoluteChannelDifferences) {
    EXPECT_FLOAT_EQ(colorDifference(Color(1, 0, 0), Color(0, 1, 0)), 2);
    EXPECT_FLOAT_EQ(colorDifference(Color(0, 1, 0), Color(1, 0, 0)), 2);
    // Opposite signs must not cancel: |-1 - 1| + 0 + |2 - 0| = 4.
    EXPECT_FLOAT_EQ(colorDifference(Color(-1, 0.5f, 2), Color(1, 0.5f, 0)), 4);
    EXPECT_FLOAT_EQ(colorDifference(Color(0.3f, 0.3f, 0.3f), Color(0.3f, 0.3f, 0.3f)), 0);
}

TEST(RandomTest, RandomFloatIsA15BitFractionBelowOne) {
    RandomStream random(RENDER_SEED, 3, 4, 0);
    double lowest = 1, highest = 0;
    for (int i = 0; i < (1 << 20); i++) {
        double f = randomFloat(random);
        // Multiplying by a power of two is exact, so any fractional part left comes from the draw
        // itself.
        double steps = f * 32768;
        ASSERT_EQ(steps, std::floor(steps)) << "not a multiple of 1/32768: " << f;
        ASSERT_GE(f, 0.0);
        ASSERT_LT(f, 1.0);
        if (f < lowest) lowest = f;
        if (f > highest) highest = f;
    }
    // About a million draws over 32768 values hit each one 32 times on average, enough to expect
    // both ends. The fixed key makes the outcome repeatable.
    EXPECT_EQ(highest, 32767.0 / 32768.0);
    EXPECT_EQ(lowest, 0.0);
}

TEST(RandomTest, GeneratorIsPcg32) {
    // The first outputs of the PCG32 reference demo, seeded with state 42 and
    // sequence 54; a 15-bit draw is the top 15 bits of an output.
    RandomStream random = RandomStream::fromPcgSeed(42, 54);
    const uint32_t expected[] = {0xa15c02b7u, 0x7b47f409u, 0xba1d3330u, 0x83d2f293u, 0xbfa4784bu, 0xcbed606eu};
    for (uint32_t e : expected) EXPECT_EQ(random.next32(), e);
    // A fresh stream is needed because the loop has already used up six outputs. Shifting 32 bits
    // right by 17 leaves the top 15, here 20654.
    RandomStream again = RandomStream::fromPcgSeed(42, 54);
    EXPECT_EQ(again.nextInt15(), static_cast<int>(0xa15c02b7u >> 17));
}

TEST(RandomTest, StreamsDependOnlyOnTheirKey) {
    // The same key gives the same numbers, wherever and whenever the stream
    // is made; a different seed, pixel or sample index gives other numbers.
    auto firstDraws = [](uint64_t seed, int x, int y, int index) {
        RandomStream random(seed, x, y, index);
        std::vector<int> draws;
        // Eight draws make 120 bits, so two different streams agreeing by chance is negligible.
        for (int i = 0; i < 8; i++) draws.push_back(random.nextInt15());
        return draws;
    };
    std::vector<int> reference = firstDraws(RENDER_SEED, 10, 20, 0);
    EXPECT_EQ(firstDraws(RENDER_SEED, 10, 20, 0), reference);
    EXPECT_NE(firstDraws(RENDER_SEED + 1, 10, 20, 0), reference);
    EXPECT_NE(firstDraws(RENDER_SEED, 11, 20, 0), reference);
    EXPECT_NE(firstDraws(RENDER_SEED, 10, 21, 0), reference);
    EXPECT_NE(firstDraws(RENDER_SEED, 10, 20, 1), reference);
    // x and y are not interchangeable.
    EXPECT_NE(firstDraws(RENDER_SEED, 20, 10, 0), reference);
    // A sequence that repeats one value is no sequence.
    EXPECT_NE(reference[0], reference[1]);
}

TEST(RandomTest, NeighbouringStreamsAreUncorrelated) {
    // The first draws of the streams of a row of pixels (the numbers that
    // place lens and light samples) spread evenly over 0 ... 32767.
    int buckets[8] = {};
    const int n = 8192;
    for (int x = 0; x < n; x++) {
        RandomStream random(RENDER_SEED, x, 0, 0);
        // One draw per stream tests the spread between streams, not within one. Dividing by 4096
        // maps 0 ... 32767 to buckets 0 ... 7.
        buckets[random.nextInt15() / 4096]++;
    }
    // Each bucket expects 1024 hits and may be off by 204, as the integer division rounds down.
    for (int count : buckets) EXPECT_NEAR(count, n / 8, n / 8 / 5);
}

TEST(RandomTest, DiscPointDrawsTheAngleFirstAndStaysInTheDisc) {
    RandomStream random(RENDER_SEED, 0, 0, 0);
    // The copy has its own state, so drawing from `replay` leaves `random` at the start.
    RandomStream replay = random;
    // Declarators are initialised left to right, so `a` is surely the first draw. As two arguments
    // of one call, the order would be unspecified.
    double a = randomFloat(replay), b = randomFloat(replay);
    Vector p = randomDiscPoint(random);
    EXPECT_NEAR(p.x, std::sin(2 * M_PI * a) * std::sqrt(b), 1e-12);
    EXPECT_NEAR(p.y, std::cos(2 * M_PI * a) * std::sqrt(b), 1e-12);
    EXPECT_EQ(p.z, 0);
    // Both streams must now stand at the same place; a third draw inside randomDiscPoint would set
    // them apart.
    EXPECT_EQ(random.nextInt15(), replay.nextInt15()) << "two draws per point";

    int inner = 0;
    const int n = 20000;
    for (int i = 0; i < n; i++) {
        Vector q = randomDiscPoint(random);
        ASSERT_LE(q.lengthSqr(), 1.0);
        // Squared lengths are compared, so 0.25 stands for radius 0.5. Taking the root of the
        // second draw is what evens out the area: sqrt(b) < 0.5 holds for b < 0.25, while a plain
        // radius b would put half the points inside.
        if (q.lengthSqr() < 0.25) inner++;
    }
    // Uniform over the area: a quarter of the points fall within radius 0.5.
    EXPECT_NEAR(inner / double(n), 0.25, 0.02);
}

}  // namespace
