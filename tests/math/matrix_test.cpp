// Matrices, rotations and affine transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "math/matrix.h"

namespace {

// Checks matrix algebra first, then the affine Transform, which holds a matrix `m` for its linear
// steps and a separate translation `transl`. A forward transform takes a point to m * p + transl,
// while a direction gets m alone. Tables list an input with the result it must give, and the two
// expect helpers compare entry by entry. A tolerance of 0 demands equality and is used where the
// arithmetic is exact.
const double HALF_PI = 1.5707963267948966;

// The default tolerance absorbs rounding: HALF_PI is a rounded double, so its cosine comes out
// near 6e-17 instead of 0.
void expectVectorNear(const Vector& actual, const Vector& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A NaN entry fails here even against another NaN, so matrices that may hold NaN need a bytewise
// comparison instead.
void expectMatrixNear(const Matrix& actual, const Matrix& expected, double tolerance = 1e-9) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(actual.m[i][j], expected.m[i][j], tolerance) << "entry " << i << j;
}

// Arguments run row by row, and the first index of `m.m` is the row. In `Matrix * Vector`, column
// j is therefore the image of axis j.
Matrix fromRows(double a, double b, double c, double d, double e, double f, double g, double h, double k) {
    Matrix m;
    m.m[0][0] = a; m.m[0][1] = b; m.m[0][2] = c;
    m.m[1][0] = d; m.m[1][1] = e; m.m[1][2] = f;
    m.m[2][0] = g; m.m[2][1] = h; m.m[2][2] = k;
    return m;
}

Matrix diag(double a, double b, double c) { return fromRows(a, 0, 0, 0, b, 0, 0, 0, c); }

TEST(MatrixTest, RotationsTurnTheAxesTheDesignatedWay) {
    struct Case {
        Axis axis;
        double angle;
        Vector in, expected;
    };
    // Positive angles turn opposite to the right-hand rule: a quarter turn about Y takes +z to -x,
    // about X it takes +z to +y, and about Z it takes +x to -y. AXIS_UNDEF must give the identity
    // whatever the angle.
    const Case cases[] = {
        {AXIS_Y, HALF_PI, Vector(0, 0, 1), Vector(-1, 0, 0)},
        {AXIS_X, HALF_PI, Vector(0, 0, 1), Vector(0, 1, 0)},
        {AXIS_Z, HALF_PI, Vector(1, 0, 0), Vector(0, -1, 0)},
        {AXIS_Y, HALF_PI, Vector(0, 5, 0), Vector(0, 5, 0)},  // the axis itself stays
        {AXIS_X, M_PI, Vector(0, 1, 0), Vector(0, -1, 0)},
        {AXIS_Z, -HALF_PI, Vector(1, 0, 0), Vector(0, 1, 0)},
        {AXIS_UNDEF, 1.0, Vector(1, 2, 3), Vector(1, 2, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis << " angle " << c.angle);
        expectVectorNear(makeRotationMatrix(c.axis, c.angle) * c.in, c.expected);
    }
}

TEST(MatrixTest, DeterminantCofactorsAndInverse) {
    // A unimodular matrix with an integer inverse.
    Matrix a = fromRows(1, 2, 3, 0, 1, 4, 5, 6, 0);
    // Along the first row: 1 * (0 - 24) - 2 * (0 - 20) + 3 * (0 - 5) = -24 + 40 - 15 = 1.
    EXPECT_DOUBLE_EQ(a.determinant(), 1);
    EXPECT_DOUBLE_EQ(a.adj(0, 0), -24);
    EXPECT_DOUBLE_EQ(a.adj(0, 1), 20);  // odd position: negated minor
    EXPECT_DOUBLE_EQ(a.adj(1, 2), 4);
    // With determinant 1 the inverse is the transposed cofactor matrix: adj(0, 1) = 20 lands in
    // row 1, column 0, and adj(1, 2) = 4 in row 2, column 1.
    expectMatrixNear(inverseMatrix(a), fromRows(-24, 18, 5, 20, -15, -4, -5, 4, 1));

    Matrix b = fromRows(0.3, -1.2, 2, 4, 0.5, -0.7, 1.1, 2.2, 3.3);
    expectMatrixNear(b * inverseMatrix(b), Matrix(1.0));
    expectMatrixNear(inverseMatrix(b) * b, Matrix(1.0));

    // Powers of two divide without rounding, so equality can be demanded.
    expectMatrixNear(inverseMatrix(diag(2, 4, 8)), diag(0.5, 0.25, 0.125), 0);
    // A rotation has orthonormal rows, which makes its transpose its inverse.
    expectMatrixNear(inverseMatrix(makeRotationMatrix(AXIS_Y, 0.4)), transpose(makeRotationMatrix(AXIS_Y, 0.4)));
}

TEST(MatrixTest, NearlySingularMatricesAreLeftAlone) {
    struct Case {
        Matrix in;
        bool inverted;
    };
    // The first rows place the limit between 1e-13 and 1e-11 when the largest entry is 1. A plain
    // determinant could not serve for the extreme scales: 1e-200 cubed underflows to 0 and 1e200
    // cubed overflows. In diag(1e-5, 1e-5, 1e-18) the ratio 1e-13 decides, so it counts as
    // singular.
    const Case cases[] = {
        {diag(1e-13, 1, 1), false},
        {diag(0, 3, 3), false},
        {fromRows(1, 2, 3, 2, 4, 6, 1, 1, 1), false},  // dependent rows
        {diag(-1e-13, 1, 1), false},
        {diag(1e-11, 1, 1), true},
        // The test is relative to the size of the entries: uniform scales of
        // any size are inverted, proportions decide.
        {diag(1e-5, 1e-5, 1e-5), true},
        {diag(1e-100, 1e-100, 1e-100), true},
        {diag(1e-200, 2e-200, 4e-200), true},
        {diag(1e100, 1e100, 1e100), true},
        {diag(1e200, 1e200, 1e200), true},
        {diag(1e-5, 1e-5, 1e-18), false},
        {fromRows(1e-7, 2e-7, 3e-7, 2e-7, 4e-7, 6e-7, 1e-7, 1e-7, 1e-7), false},
        {diag(NAN, 1, 1), false},
        {diag(INFINITY, 1, 1), false},
    };
    for (const Case& c : cases) {
        Matrix out = inverseMatrix(c.in);
        // isSingular and inverseMatrix must agree, because a caller gets the input back, not an
        // error, when nothing was inverted.
        EXPECT_EQ(isSingular(c.in), !c.inverted);
        if (c.inverted) {
            expectMatrixNear(out * c.in, Matrix(1.0));
        } else {
            // Left exactly as it was (NaN entries included).
            EXPECT_EQ(memcmp(&out, &c.in, sizeof(Matrix)), 0);
        }
    }
}

TEST(MatrixTest, TransposeAndProduct) {
    Matrix a = fromRows(1, 2, 3, 4, 5, 6, 7, 8, 9);
    expectMatrixNear(transpose(a), fromRows(1, 4, 7, 2, 5, 8, 3, 6, 9), 0);
    Matrix b = fromRows(0, 1, 0, 0, 0, 1, 1, 0, 0);  // permutation
    // (A B)[i][j] = sum_k A[i][k] B[k][j]: B moves A's columns.
    expectMatrixNear(a * b, fromRows(3, 1, 2, 6, 4, 5, 9, 7, 8), 0);
    Vector v(1, 2, 3);
    // `v *= a` means v = a * v, with v as a column: 1*1 + 2*2 + 3*3 = 14. Taking v as a row would
    // give 30 first.
    v *= a;
    expectVectorNear(v, Vector(14, 32, 50), 0);
}

TEST(TransformTest, NeutralStepsLeaveTheMatrixUnchanged) {
    Transform t;
    t.scale(2, 3, 4);
    t.rotate(0.3, -0.2, 1.1);
    Matrix before = t.m;
    // Zero angles have sine 0 and cosine 1 exactly, so even the rounded entries of `before` must
    // survive unchanged.
    t.rotate(0, 0, 0);
    t.scale(1, 1, 1);
    expectMatrixNear(t.m, before, 0);
    EXPECT_FALSE(t.reversed);
}

TEST(TransformTest, LinearStepsComposeInOrderAndTranslationsActLast) {
    struct Case {
        const char* label;
        void (*build)(Transform&);
        Vector in, expected;
    };
    const Case cases[] = {
        {"translate then rotate: no swing about the origin",
         [](Transform& t) {
             // The point turns from (0, 0, 1) to (-1, 0, 0) and then moves by (1, 0, 0) to the
             // origin. Had the rotation swung the earlier translation too, the result would be
             // (-1, 0, 1).
             t.translate(Vector(1, 0, 0));
             t.rotate(HALF_PI, 0, 0);
         },
         Vector(0, 0, 1), Vector(0, 0, 0)},
        {"scale then rotate: the scale acts first",
         [](Transform& t) {
             t.scale(2, 1, 1);
             t.rotate(HALF_PI, 0, 0);
         },
         Vector(1, 0, 0), Vector(0, 0, 2)},
        {"rotate then scale: the rotation acts first",
         [](Transform& t) {
             t.rotate(HALF_PI, 0, 0);
             t.scale(2, 1, 1);
         },
         Vector(1, 0, 0), Vector(0, 0, 1)},
        {"pitch acts before yaw",
         [](Transform& t) { t.rotate(HALF_PI, HALF_PI, 0); },
         Vector(1, 0, 0), Vector(0, 0, 1)},
        {"roll acts before pitch",
         [](Transform& t) { t.rotate(0, HALF_PI, HALF_PI); },
         Vector(1, 0, 0), Vector(0, 0, 1)},
        {"translations add up",
         [](Transform& t) {
             // The scale between the two translations leaves the first one alone: x is 2 * 1 + 1 +
             // 4 = 7, not 2 * (1 + 1) + 4 = 8.
             t.translate(Vector(1, 2, 3));
             t.scale(2, 2, 2);
             t.translate(Vector(4, 5, 6));
         },
         Vector(1, 1, 1), Vector(7, 9, 11)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Transform t;
        c.build(t);
        expectVectorNear(t.transformPoint(c.in), c.expected);
    }
}

TEST(TransformTest, DirectionsAreNeitherTranslatedNorNormalized) {
    Transform t;
    t.scale(2, 2, 2);
    t.translate(Vector(10, 20, 30));
    expectVectorNear(t.transformDir(Vector(0, 1, 0)), Vector(0, 2, 0), 0);

    Ray r(Vector(1, 1, 1), Vector(0, 0, 1));
    // Nonzero levels show that transformRay starts the new ray's counters at 0 instead of carrying
    // them over.
    r.reflectionLevel = 2;
    r.refractionLevel = 1;
    Ray out = t.transformRay(r);
    EXPECT_EQ(out.reflectionLevel, 0);
    EXPECT_EQ(out.refractionLevel, 0);
    expectVectorNear(out.start, Vector(12, 22, 32), 0);
    expectVectorNear(out.dir, Vector(0, 0, 2), 0);
}

TEST(TransformTest, InverseUndoesTheForwardTransform) {
    Transform t;
    t.scale(2, 0.5, 3);
    t.rotate(0.7, -1.3, 0.2);
    t.translate(Vector(-4, 1, 9));
    // Scaling unevenly after a rotation leaves a matrix whose transpose is not its inverse, so a
    // real inversion is needed.
    t.scale(1, 2, 1);
    Transform it = inverseTransform(t);
    // Undoing m * p + transl means removing the translation before applying the matrix, the
    // reverse of the forward order; `reversed` marks such a transform.
    EXPECT_TRUE(it.reversed);

    const Vector points[] = {Vector(0, 0, 0), Vector(1, -2, 3), Vector(100, 0.01, -7)};
    for (const Vector& p : points) {
        expectVectorNear(it.transformPoint(t.transformPoint(p)), p);
        expectVectorNear(t.transformPoint(it.transformPoint(p)), p);
    }
    expectVectorNear(it.transformDir(t.transformDir(Vector(0.3, 0.4, -1))), Vector(0.3, 0.4, -1));

    // A singular linear part is not inverted; only the translation is undone.
    Transform flat;
    flat.scale(1, 0, 1);
    flat.translate(Vector(0, 5, 0));
    Transform iflat = inverseTransform(flat);
    // The matrix stays diag(1, 0, 1), so y = 5 drops to 0 by the translation first and the matrix
    // keeps it there. The opposite order would end at y = -5.
    expectMatrixNear(iflat.m, flat.m, 0);
    expectVectorNear(iflat.transformPoint(Vector(1, 5, 2)), Vector(1, 0, 2), 0);

    // Resetting must clear the flag along with the matrix and translation, so that the object is a
    // forward transform again.
    it.resetTransform();
    EXPECT_FALSE(it.reversed);
    expectMatrixNear(it.m, Matrix(1.0), 0);
    expectVectorNear(it.transl, Vector(0, 0, 0), 0);
}

}  // namespace
