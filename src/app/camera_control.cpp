/*
 * Turns camera keys into changes of position and angles, and writes a camera out as text that can
 * be pasted into a scene. The caller measures the scene with sceneExtent and hands the result to
 * moveCamera for each pending move, so a forward step grows with the scene. cameraDefinition
 * builds its text from small append helpers that share the exactText number format. No state is
 * kept between calls.
 */
#include "app/camera_control.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "geometry/node.h"
#include "render/camera.h"
#include "scene/scene.h"

namespace {

// Starts inside out, so the first point added becomes both corners. A box that got no point still
// has lo.x above hi.x, which sceneExtent tests for.
struct Box {
    Vector lo = Vector(1e99, 1e99, 1e99), hi = Vector(-1e99, -1e99, -1e99);
    void add(const Vector& p) {
        lo = Vector(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vector(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
};

// The shortest decimal form that reads back as the same number: 60 stays
// 60, 0.1 stays 0.1 and 1e99 becomes 1e+99.
std::string exactText(double v) {
    char text[64];
    // to_chars ignores the locale, so the decimal point cannot turn into a comma and clash with
    // the commas of a vector. It writes no terminating zero, hence the string ends at r.ptr.
    std::to_chars_result r = std::to_chars(text, text + sizeof(text), v);
    return std::string(text, r.ptr);
}

// Floats need their own overload: widened to double, 0.1f would come out as 0.10000000149011612.
std::string exactText(float v) {
    char text[64];
    std::to_chars_result r = std::to_chars(text, text + sizeof(text), v);
    return std::string(text, r.ptr);
}

void appendDouble(std::string& out, const char* name, double v) {
    out += std::string("    ") + name + " " + exactText(v) + "\n";
}

void appendVector(std::string& out, const char* name, const Vector& v) {
    out += std::string("    ") + name + " (" + exactText(v.x) + ", " + exactText(v.y) + ", " + exactText(v.z) + ")\n";
}

void appendColor(std::string& out, const char* name, const Color& c) {
    out += std::string("    ") + name + " (" + exactText(c.r) + ", " + exactText(c.g) + ", " + exactText(c.b) + ")\n";
}

}  // namespace

double sceneExtent(const Scene& s) {
    Box box;
    if (s.camera) box.add(s.camera->pos);
    for (const Node* node : s.nodes) {
        box.add(node->T.transformPoint(Vector(0, 0, 0)));
        for (int corner = 0; corner < 8; corner++) {
            // The three low bits of corner pick the signs: corner 5, binary 101, gives (1, -1, 1).
            Vector c((corner & 1) ? 1 : -1, (corner & 2) ? 1 : -1, (corner & 4) ? 1 : -1);
            box.add(node->T.transformPoint(c));
        }
    }
    if (box.lo.x > box.hi.x) return 1;  // nothing at all
    Vector d = box.hi - box.lo;
    double extent = d.length();
    // A box of one point, or a scale so absurd that the size is no number.
    if (!(extent > 1e-9) || !std::isfinite(extent)) return 1;
    return extent;
}

void moveCamera(Camera& cam, CameraMove move, double extent) {
    switch (move) {
        // A positive yaw turns the view from +Z toward -X, to the left.
        case CAMERA_TURN_LEFT:
            cam.yaw += CAMERA_ANGLE_STEP;
            break;
        case CAMERA_TURN_RIGHT:
            cam.yaw -= CAMERA_ANGLE_STEP;
            break;
        // A positive pitch turns the view from +Z toward +Y, upward.
        case CAMERA_TILT_UP:
            // The outer test keeps an upward key from pulling down a pitch already beyond the
            // limit. From 1.5 a step of about 0.087 would reach 1.587, so it stops at about 1.561.
            if (cam.pitch < CAMERA_PITCH_LIMIT) cam.pitch = std::min(cam.pitch + CAMERA_ANGLE_STEP, CAMERA_PITCH_LIMIT);
            break;
        case CAMERA_TILT_DOWN:
            if (cam.pitch > -CAMERA_PITCH_LIMIT)
                cam.pitch = std::max(cam.pitch - CAMERA_ANGLE_STEP, -CAMERA_PITCH_LIMIT);
            break;
        case CAMERA_FORWARD:
            cam.pos += cam.getFrontDir() * (extent * CAMERA_MOVE_SHARE);
            break;
        case CAMERA_BACK:
            cam.pos -= cam.getFrontDir() * (extent * CAMERA_MOVE_SHARE);
            break;
    }
}

std::string cameraDefinition(const Camera& cam) {
    std::string out = cam.name[0] ? std::string("Camera ") + cam.name + " {\n" : std::string("Camera {\n");
    appendVector(out, "pos", cam.pos);
    appendDouble(out, "yaw", cam.yaw);
    appendDouble(out, "pitch", cam.pitch);
    appendDouble(out, "roll", cam.roll);
    appendDouble(out, "aspectRatio", cam.aspectRatio);
    appendDouble(out, "fov", cam.fov);
    appendDouble(out, "fNumber", cam.fNumber);
    appendDouble(out, "focalPlaneDist", cam.focalPlaneDist);
    out += "    samples " + std::to_string(cam.samples) + "\n";
    out += std::string("    autofocus ") + (cam.autofocus ? "true" : "false") + "\n";
    appendDouble(out, "stereoSeparation", cam.stereoSeparation);
    appendColor(out, "leftEyeMask", cam.leftEyeMask);
    appendColor(out, "rightEyeMask", cam.rightEyeMask);
    out += "}\n";
    return out;
}
