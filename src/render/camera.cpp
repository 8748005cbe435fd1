#include "render/camera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/ray_packet.h"
#include "math/matrix.h"
#include "scene/text_reader.h"

namespace {

// A camera fNumber of this value or more is a pinhole: no depth of field.
const double NO_DEPTH_OF_FIELD = 1e99;

const char MSG_CAMERA_FNUMBER[] = "%s:%d: Error: Camera `%s' has fNumber %g; it must be positive\n";
const char MSG_CAMERA_LOOKS_AT_ITSELF[] = "%s:%d: Error: Camera `%s' looks at its own position\n";
const char MSG_CAMERA_NO_FOCUS[] =
    "%s:%d: Error: Camera `%s' has depth of field with autofocus off but no positive focalPlaneDist\n";

}  // namespace

void Camera::registerProperties(SceneParser& parser) {
    parser.addVectorProp("pos", &pos);
    parser.addDoubleProp("yaw", &yaw);
    parser.addDoubleProp("pitch", &pitch);
    parser.addDoubleProp("roll", &roll);
    parser.addDoubleProp("aspectRatio", &aspectRatio);
    parser.addDoubleProp("fov", &fov);
    parser.addDoubleProp("fNumber", &fNumber);
    parser.addDoubleProp("focalPlaneDist", &focalPlaneDist);
    parser.addIntProp("samples", &samples);
    parser.addBoolProp("autofocus", &autofocus);
    parser.addDoubleProp("stereoSeparation", &stereoSeparation);
    parser.addColorProp("leftEyeMask", &leftEyeMask);
    parser.addColorProp("rightEyeMask", &rightEyeMask);
}

bool Camera::setProperty(SceneParser& parser, const char* name, char* value) {
    (void)parser;
    if (strcmp(name, "lookAt") != 0) return false;
    get3Doubles(value, lookAt.x, lookAt.y, lookAt.z);
    hasLookAt = true;
    return true;
}

void Camera::finishDefinition() {
    if (!hasLookAt) return;
    Vector d = lookAt - pos;
    const double length = d.length();
    // A point at the camera gives no direction; the check reports it.
    if (!(length > 0) || !std::isfinite(length)) return;
    d /= length;
    // The inverse of getFrontDir: yaw turns +Z toward -X, pitch tilts it up
    // toward +Y, so front = (-sin yaw cos pitch, sin pitch, cos yaw cos pitch).
    pitch = std::asin(std::max(-1.0, std::min(1.0, d.y)));
    yaw = std::atan2(-d.x, d.z);
}

// Roll about the viewing axis first, then pitch, then yaw.
Vector Camera::rotated(Vector v) const {
    v *= makeRotationMatrix(AXIS_Z, roll);
    v *= makeRotationMatrix(AXIS_X, pitch);
    v *= makeRotationMatrix(AXIS_Y, yaw);
    return v;
}

Vector Camera::getFrontDir() const { return rotated(Vector(0, 0, 1)); }
Vector Camera::getRightDir() const { return rotated(Vector(1, 0, 0)); }
Vector Camera::getUpDir() const { return rotated(Vector(0, 1, 0)); }

void Camera::beginFrame() {
    int width = frameW, height = frameH;
    if (width <= 0 || height <= 0) {
        width = DEFAULT_FRAME_WIDTH;
        height = DEFAULT_FRAME_HEIGHT;
    }
    const double aspect = aspectRatio > 0 ? aspectRatio : double(width) / double(height);

    // The screen lies at distance 1 in front of the eye; its corners are
    // tan(fov / 2) away from the centre, fov being measured across the
    // diagonal.
    const double t = std::tan(0.5 * fov / 180.0 * PI);
    const double k = t / std::sqrt(aspect * aspect + 1);
    upLeft = Vector(-aspect * k, k, 1);
    upRight = Vector(aspect * k, k, 1);
    downLeft = Vector(-aspect * k, -k, 1);

    upLeft = rotated(upLeft);
    upRight = rotated(upRight);
    downLeft = rotated(downLeft);

    dx = (upRight - upLeft) / width;
    dy = (downLeft - upLeft) / height;

    _up = getUpDir();
    _right = getRightDir();
    _front = getFrontDir();

    if (fNumber < NO_DEPTH_OF_FIELD) apertureSize = 1 / fNumber;
}

bool Camera::wantsAutofocus() const { return fNumber < NO_DEPTH_OF_FIELD && autofocus; }

void Camera::autofocusAt(double distance) {
    focalPlaneDist = distance;
    printf("autofocus: setting camera focus to %.1lf units\n", focalPlaneDist);
}

bool Camera::checkDefinition(const DefinitionSite& site) const {
    if (hasLookAt && lookAt.x == pos.x && lookAt.y == pos.y && lookAt.z == pos.z) {
        fprintf(stderr, MSG_CAMERA_LOOKS_AT_ITSELF, site.file, site.line, name);
        return false;
    }
    if (fNumber <= 0) {
        fprintf(stderr, MSG_CAMERA_FNUMBER, site.file, site.line, name, fNumber);
        return false;
    }
    const bool depthOfField = fNumber < NO_DEPTH_OF_FIELD;
    if (depthOfField && !autofocus && !(focalPlaneDist > 0)) {
        fprintf(stderr, MSG_CAMERA_NO_FOCUS, site.file, site.line, name);
        return false;
    }
    if (samples > MAX_SAMPLE_COUNT) {
        reportTooManySamples(site, "Camera", name, "samples", samples);
        return false;
    }
    return true;
}

Ray Camera::getScreenRay(double x, double y, int offset) const {
    // The stereo eyes sit half the separation to either side of pos and look
    // along parallel axes.
    Vector start = pos + _right * (offset * stereoSeparation * 0.5);
    Vector dir = upLeft + dx * x + dy * y;
    dir.normalize();
    return Ray(start, dir);
}

void Camera::getScreenRays(int x, int y, Ray (&rays)[4]) const {
    using namespace packet;
    // The arithmetic of getScreenRay, lane by lane.
    const Vector start = pos + _right * (0 * stereoSeparation * 0.5);
    const Lanes xs = {static_cast<double>(x), static_cast<double>(x + 1), static_cast<double>(x + 2),
                      static_cast<double>(x + 3)};
    const Vector down = dy * static_cast<double>(y);
    LaneVector dir = {upLeft.x + dx.x * xs, upLeft.y + dx.y * xs, upLeft.z + dx.z * xs};
    dir = {dir.x + down.x, dir.y + down.y, dir.z + down.z};
    dir = normalizedLanes(dir);
    for (int k = 0; k < 4; k++) rays[k] = Ray(start, Vector(dir.x[k], dir.y[k], dir.z[k]));
}

Ray Camera::getDOFRay(double x, double y, SampleContext& ctx) const {
    Vector d = getScreenRay(x, y, 0).dir;
    // Where the pinhole ray meets the focal plane (perpendicular to the
    // viewing axis at focalPlaneDist); every lens ray aims at that point.
    double M = focalPlaneDist / (d * _front);
    Vector target = pos + d * M;

    Vector lens = randomDiscPoint(ctx.random) * apertureSize;
    Vector start = pos + _right * lens.x + _up * lens.y;
    Vector dir = target - start;
    dir.normalize();
    return Ray(start, dir);
}
