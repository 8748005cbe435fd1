#include "math/matrix.h"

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

Matrix inverseMatrix(const Matrix& m) {
    double d = m.determinant();
    if (std::fabs(d) < 1e-12) return m;  // singular: left as it is, by convention
    double rD = 1.0 / d;
    Matrix result;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) result.m[i][j] = m.adj(j, i) * rD;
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
