// Points, directions and rays: plain double-precision values with inline
// operations.
#pragma once

#include <algorithm>
#include <cmath>

const double PI = 3.141592653589793;

struct Vector {
    double x, y, z;

    // Deliberately assigns nothing: arrays of vectors cost nothing to create.
    Vector() = default;
    Vector(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

    void set(double x_, double y_, double z_) { x = x_; y = y_; z = z_; }
    void makeZero() { x = y = z = 0.0; }

    double length() const { return std::sqrt(x * x + y * y + z * z); }
    double lengthSqr() const { return x * x + y * y + z * z; }

    void scale(double multiplier) { x *= multiplier; y *= multiplier; z *= multiplier; }
    void operator*=(double multiplier) { scale(multiplier); }
    void operator/=(double divider) { x /= divider; y /= divider; z /= divider; }

    // One division, three multiplications. A zero vector becomes NaN; callers
    // never pass one.
    void normalize() { scale(1.0 / length()); }
    void setLength(double newLength) { scale(newLength / length()); }

    double operator[](int index) const { return index == 0 ? x : (index == 1 ? y : z); }
    double& operator[](int index) { return index == 0 ? x : (index == 1 ? y : z); }

    // Index of the component with the largest magnitude; ties go to the
    // later axis (strict comparisons).
    int maxDimension() const {
        double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
        if (ax > ay && ax > az) return 0;
        if (ay > az) return 1;
        return 2;
    }

    void operator+=(const Vector& rhs) { x += rhs.x; y += rhs.y; z += rhs.z; }
    void operator-=(const Vector& rhs) { x -= rhs.x; y -= rhs.y; z -= rhs.z; }
};

inline Vector operator+(const Vector& a, const Vector& b) { return Vector(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vector operator-(const Vector& a, const Vector& b) { return Vector(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vector operator-(const Vector& a) { return Vector(-a.x, -a.y, -a.z); }
inline double operator*(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double dot(const Vector& a, const Vector& b) { return a * b; }
// The largest absolute value of the components (the maximum norm).
inline double largestMagnitude(const Vector& v) {
    return std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
}
inline Vector operator^(const Vector& a, const Vector& b) {
    return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline Vector cross(const Vector& a, const Vector& b) { return a ^ b; }
inline Vector operator*(const Vector& a, double s) { return Vector(a.x * s, a.y * s, a.z * s); }
inline Vector operator*(double s, const Vector& a) { return Vector(a.x * s, a.y * s, a.z * s); }
inline Vector operator/(const Vector& a, double s) { return a * (1.0 / s); }

inline Vector normalized(Vector v) {
    v.normalize();
    return v;
}

// The normal turned toward the side a ray along `rayDir` comes from. A ray
// exactly in the tangent plane keeps the stored normal.
inline Vector faceForward(const Vector& rayDir, const Vector& norm) { return dot(rayDir, norm) > 0 ? -norm : norm; }

struct Ray {
    Vector start, dir;
    int reflectionLevel, refractionLevel;

    Ray() : reflectionLevel(0), refractionLevel(0) {}
    Ray(const Vector& start_, const Vector& dir_) : start(start_), dir(dir_), reflectionLevel(0), refractionLevel(0) {}
};
