/*
 * Ties each property name of the global settings to the field that receives its value; a field
 * that is not written keeps its default from the header.
 */
#include "scene/global_settings.h"

void GlobalSettings::registerProperties(SceneParser& parser) {
    parser.addIntProp("frameWidth", &frameWidth);
    parser.addIntProp("frameHeight", &frameHeight);
    parser.addColorProp("ambientLight", &ambientLight);
    parser.addBoolProp("wantAA", &wantAA);
    parser.addBoolProp("wantPrepass", &wantPrepass);
    parser.addDoubleProp("aaThresh", &aaThresh);
    parser.addIntProp("maxReflectionLevel", &maxReflectionLevel);
    parser.addIntProp("maxRefractionLevel", &maxRefractionLevel);
    parser.addIntProp("GLOSSINESS_SAMPLES", &GLOSSINESS_SAMPLES);
    parser.addIntProp("CHECK_SAMPLES", &CHECK_SAMPLES);
    // A float field, unlike the double aaThresh, so it needs the call that takes a float pointer.
    parser.addFloatProp("GLOSSY_THRESHOLD", &GLOSSY_THRESHOLD);
    parser.addBoolProp("dbg", &dbg);
}
