// 3 x 3 matrices, rotations about the coordinate axes, and affine transforms
// kept as a linear part plus a separate translation. Vectors are columns,
// multiplied from the left: (M v)_i = sum_j m[i][j] v_j.
#pragma once

#include "math/vector.h"

struct Matrix {
    double m[3][3];

    Matrix() = default;  // assigns nothing
    // diag, diag, diag on the diagonal, zero elsewhere (1.0 gives the identity).
    explicit Matrix(double diag);

    double determinant() const;
    // Cofactor of entry (ii, jj).
    double adj(int ii, int jj) const;
};

enum Axis { AXIS_X = 0, AXIS_Y = 1, AXIS_Z = 2, AXIS_UNDEF = 3 };

// True when the determinant of the matrix scaled to a largest entry of 1 is
// below 1e-12 in magnitude (or the matrix holds NaN or is zero): the test
// depends on the proportions of the entries, not on their size.
bool isSingular(const Matrix& m);
// A singular matrix (above) is returned unchanged.
Matrix inverseMatrix(const Matrix& m);
Matrix transpose(const Matrix& m);
// Angle in radians; AXIS_UNDEF gives the identity.
Matrix makeRotationMatrix(Axis axis, double angle);
Matrix operator*(const Matrix& a, const Matrix& b);

inline Vector operator*(const Matrix& a, const Vector& v) {
    return Vector(a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z,
                  a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z,
                  a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z);
}
inline void operator*=(Vector& v, const Matrix& a) { v = a * v; }

// Placement of an object: scales and rotations compose in the order given,
// each acting after the earlier ones; all translations add up and act after
// the whole linear part. A transform made by inverseTransform is "reversed":
// it translates first and then applies its linear part.
struct Transform {
    Matrix m;
    Vector transl;
    bool reversed;

    Transform() { resetTransform(); }
    void resetTransform();

    void scale(double sx, double sy, double sz);
    // Radians: roll about Z acts first, then pitch about X, then yaw about Y.
    void rotate(double yaw, double pitch, double roll);
    void translate(const Vector& t);

    Vector transformPoint(const Vector& p) const { return reversed ? m * (p + transl) : m * p + transl; }
    // transformPoint(p).z alone, with the same arithmetic.
    double transformPointZ(const Vector& p) const {
        const double(&r)[3] = m.m[2];
        return reversed ? r[0] * (p.x + transl.x) + r[1] * (p.y + transl.y) + r[2] * (p.z + transl.z)
                        : r[0] * p.x + r[1] * p.y + r[2] * p.z + transl.z;
    }
    Vector transformDir(const Vector& dir) const { return m * dir; }
    // The result has both bounce counters at 0 and an unnormalized direction.
    Ray transformRay(const Ray& ray) const { return Ray(transformPoint(ray.start), transformDir(ray.dir)); }
};

Transform inverseTransform(const Transform& t);
