// Linear RGB colours in single precision. Values outside [0, 1] are legal
// everywhere (light intensities of 10000 are ordinary); they are clamped only
// when converted to 8-bit channels.
#pragma once

#include <cmath>
#include <cstdint>

struct Color {
    float r, g, b;

    // Deliberately assigns nothing: the static framebuffer starts zeroed and
    // pixel arrays cost nothing to create.
    Color() = default;
    Color(float r_, float g_, float b_) : r(r_), g(g_), b(b_) {}
    // From a packed 0x00RRGGBB value (BMP palette entries).
    explicit Color(uint32_t rgb)
        : r(static_cast<float>(((rgb >> 16) & 0xff) / 255.0)),
          g(static_cast<float>(((rgb >> 8) & 0xff) / 255.0)),
          b(static_cast<float>((rgb & 0xff) / 255.0)) {}

    void setColor(float r_, float g_, float b_) { r = r_; g = g_; b = b_; }
    void makeZero() { r = g = b = 0.0f; }

    // Clamps each channel to [0, 1] and truncates c * 255 (no gamma, no
    // rounding; NaN becomes 0).
    uint32_t toRGB32(int redShift = 16, int greenShift = 8, int blueShift = 0) const {
        return (channelTo8Bit(r) << redShift) | (channelTo8Bit(g) << greenShift) | (channelTo8Bit(b) << blueShift);
    }

    float intensity() const { return (r + g + b) / 3.0f; }
    // Rec. 709 luma weights.
    float intensityPerceptual() const { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

    void operator+=(const Color& rhs) { r += rhs.r; g += rhs.g; b += rhs.b; }
    void operator*=(float multiplier) { r *= multiplier; g *= multiplier; b *= multiplier; }
    void operator/=(float divider) { r /= divider; g /= divider; b /= divider; }

    // Moves every channel toward the grey mean: 0 gives grey, 1 the colour itself.
    Color saturate(float saturation) const {
        float med = (r + g + b) / 3.0f;
        return Color(med + (r - med) * saturation, med + (g - med) * saturation, med + (b - med) * saturation);
    }

  private:
    // Written as selections rather than branches, so that whole rows of
    // pixels convert without mispredicted jumps.
    static uint32_t channelTo8Bit(float c) {
        c = c > 0.0f ? c : 0.0f;  // negative and NaN
        c = c < 1.0f ? c : 1.0f;
        return static_cast<uint32_t>(static_cast<int>(c * 255.0f));
    }
};

inline Color operator+(const Color& a, const Color& b) { return Color(a.r + b.r, a.g + b.g, a.b + b.b); }
inline Color operator-(const Color& a, const Color& b) { return Color(a.r - b.r, a.g - b.g, a.b - b.b); }
inline Color operator*(const Color& a, const Color& b) { return Color(a.r * b.r, a.g * b.g, a.b * b.b); }
inline Color operator*(const Color& a, float s) { return Color(a.r * s, a.g * s, a.b * s); }
inline Color operator*(float s, const Color& a) { return Color(a.r * s, a.g * s, a.b * s); }
inline Color operator/(const Color& a, float s) { return Color(a.r / s, a.g / s, a.b / s); }

// Sum of the absolute channel differences.
inline float colorDifference(const Color& a, const Color& b) {
    return std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b);
}
