// Camera moves from the keyboard and the camera written back as scene text.
//
// Turns and tilts go in fixed angle steps; moves forward and back go along
// the viewing direction in steps of a fraction of the scene's extent, so
// they feel the same in a room of 10 units and a landscape of 10 000.
#pragma once

#include <string>

class Camera;
class Scene;

enum CameraMove {
    CAMERA_TURN_LEFT,   // yaw
    CAMERA_TURN_RIGHT,
    CAMERA_TILT_UP,     // pitch
    CAMERA_TILT_DOWN,
    CAMERA_FORWARD,     // along the viewing direction
    CAMERA_BACK,
};

// 5 degrees per turn or tilt.
const double CAMERA_ANGLE_STEP = 3.14159265358979323846 / 36;
// A move forward or back covers this share of the scene's extent.
const double CAMERA_MOVE_SHARE = 0.05;
// Tilting stops this close to straight up or down, where the view would
// turn over.
const double CAMERA_PITCH_LIMIT = 3.14159265358979323846 / 2 - 0.01;

// The diagonal of the box around the camera position and every node (the
// node's origin and the corners of the cube from -1 to 1 in its object
// space, which carry its scale); 1 when that box is a point.
double sceneExtent(const Scene& s);

// Changes the camera by one step. Pitch never crosses the limit (a camera
// placed beyond it by the scene file is only ever moved back toward it).
void moveCamera(Camera& cam, CameraMove move, double extent);

// A "Camera { ... }" definition of every property of `cam` that shapes the
// picture, numbers written with enough digits to read back the same values,
// so that pasted into the scene file it renders the same view.
std::string cameraDefinition(const Camera& cam);
