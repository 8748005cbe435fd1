#include "math/matrix.h"

#include <algorithm>
#include <cmath>

Matrix::Matrix(double diag) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m[i][j] = (i == j) ? diag : 0.0;
}

double Matrix::determinant() const {
    return m[0][0] * m[1][1] * m[2][2] - m[0][0] * m[1][2] * m[2][1] - m[0][1] * m[1][0] * m[2][2] +
           m[0][1] * m[1][2] * m[2][0] + m[0][2] * m[1][0] * m[2][1] - m[0][2] * m[1][1] * m[2][0];
}

double Matrix::adj(int ii, int jj) const {
    int rows[2], cols[2];
    for (int i = 0, k = 0; i < 3; i++)
        if (i != ii) rows[k++] = i;
    for (int j = 0, k = 0; j < 3; j++)
        if (j != jj) cols[k++] = j;
    double minor = m[rows[0]][cols[0]] * m[rows[1]][cols[1]] - m[rows[0]][cols[1]] * m[rows[1]][cols[0]];
    return ((ii + jj) % 2 == 1) ? -minor : minor;
}

namespace {

// Below this, the determinant of a matrix scaled to a largest entry of 1
// counts as zero.
const double SINGULAR_DETERMINANT = 1e-12;

double largestEntry(const Matrix& m) {
    double s = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) s = std::max(s, std::fabs(m.m[i][j]));
    return s;
}

Matrix scaled(const Matrix& m, double s) {
    Matrix result;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) result.m[i][j] = m.m[i][j] / s;
    return result;
}

Matrix adjugateOver(const Matrix& m, double d) {
    double rD = 1.0 / d;
    Matrix result;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) result.m[i][j] = m.adj(j, i) * rD;
    return result;
}

}  // namespace

bool isSingular(const Matrix& m) {
    // The test is on the matrix scaled to a largest entry of 1, so a uniform
    // scale of any size (1e-5 as well as 1e5) never makes a matrix singular;
    // only the proportions between its entries do. NaN entries count as
    // singular.
    double s = largestEntry(m);
    if (!(s > 0) || !std::isfinite(s)) return true;
    return !(std::fabs(scaled(m, s).determinant()) >= SINGULAR_DETERMINANT);
}

Matrix inverseMatrix(const Matrix& m) {
    if (isSingular(m)) return m;  // singular: left as it is, by convention
    double d = m.determinant();
    if (std::isnormal(d) && std::isfinite(1.0 / d)) return adjugateOver(m, d);
    // Entries so small or large that the determinant leaves the range of a
    // double: invert the scaled matrix and scale the result back.
    double s = largestEntry(m);
    Matrix n = scaled(m, s);
    Matrix result = adjugateOver(n, n.determinant());
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) result.m[i][j] /= s;
    return result;
}

Matrix transpose(const Matrix& m) {
    Matrix result;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) result.m[i][j] = m.m[j][i];
    return result;
}

Matrix makeRotationMatrix(Axis axis, double angle) {
    double S = std::sin(angle), C = std::cos(angle);
    Matrix r(1.0);
    switch (axis) {
        case AXIS_X:
            r.m[1][1] = C; r.m[1][2] = S;
            r.m[2][1] = -S; r.m[2][2] = C;
            break;
        case AXIS_Y:
            r.m[0][0] = C; r.m[0][2] = -S;
            r.m[2][0] = S; r.m[2][2] = C;
            break;
        case AXIS_Z:
            r.m[0][0] = C; r.m[0][1] = S;
            r.m[1][0] = -S; r.m[1][1] = C;
            break;
        case AXIS_UNDEF:
            break;
    }
    return r;
}

Matrix operator*(const Matrix& a, const Matrix& b) {
    Matrix result;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double sum = 0.0;
            for (int k = 0; k < 3; k++) sum += a.m[i][k] * b.m[k][j];
            result.m[i][j] = sum;
        }
    return result;
}

void Transform::resetTransform() {
    m = Matrix(1.0);
    transl.makeZero();
    reversed = false;
}

void Transform::scale(double sx, double sy, double sz) {
    Matrix s(1.0);
    s.m[0][0] = sx;
    s.m[1][1] = sy;
    s.m[2][2] = sz;
    m = s * m;
}

void Transform::rotate(double yaw, double pitch, double roll) {
    m = makeRotationMatrix(AXIS_Y, yaw) * makeRotationMatrix(AXIS_X, pitch) * makeRotationMatrix(AXIS_Z, roll) * m;
}

void Transform::translate(const Vector& t) { transl += t; }

Transform inverseTransform(const Transform& t) {
    Transform result;
    result.m = inverseMatrix(t.m);
    result.transl = -t.transl;
    result.reversed = true;
    return result;
}
