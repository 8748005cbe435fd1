// A scene that draws random numbers in every way a frame can: two kinds of
// area light, glossy reflection and, when the camera lines ask for it,
// depth of field; small checker tiles give edges across every bucket
// border. Tests render it in different ways (threads, preview, window or
// file) and compare the pictures.
#pragma once

#include <string>

inline std::string randomScene(bool prepass, const std::string& cameraLines) {
    return std::string("GlobalSettings {\n"
                       "    frameWidth  150\n"
                       "    frameHeight 100\n"
                       "    wantPrepass ") +
           (prepass ? "true" : "false") +
           "\n"
           "    GLOSSINESS_SAMPLES 8\n"
           "}\n"
           "Camera {\n"
           "    pos   (0, 3, -8)\n"
           "    pitch -0.3\n"
           "    fov   70\n"
           "    " +
           cameraLines +
           "\n"
           "}\n"
           "RectLight {\n"
           "    color  (30, 30, 30)\n"
           "    width  2\n"
           "    height 2\n"
           "    xSubd  2\n"
           "    ySubd  2\n"
           "    rotate (0, -1.5707963, 0)\n"
           "    translate (-2, 5, 0)\n"
           "}\n"
           "SphereLight {\n"
           "    color   (20, 30, 20)\n"
           "    pos     (2, 5, -3)\n"
           "    samples 3\n"
           "}\n"
           "Plane floor {\n"
           "}\n"
           "Sphere ball {\n"
           "}\n"
           "Checker tiles {\n"
           "    col1 (0.9, 0.9, 0.9)\n"
           "    col2 (0.1, 0.1, 0.1)\n"
           "    size 0.0625\n"
           "}\n"
           "Flat floorShader {\n"
           "    texture tiles\n"
           "}\n"
           "Reflection brushed {\n"
           "    glossiness 0.9\n"
           "}\n"
           "Node {\n"
           "    geometry floor\n"
           "    shader   floorShader\n"
           "}\n"
           "Node {\n"
           "    geometry  ball\n"
           "    shader    brushed\n"
           "    translate (0, 1, 0)\n"
           "}\n";
}
