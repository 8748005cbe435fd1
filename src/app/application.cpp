// The program: parses the scene named on the command line, renders it in the
// window and runs the interactive loop; the diagnostic mouse click.
#include "app/application.h"

#include <cstdio>

#include "app/display.h"
#include "render/camera.h"
#include "render/frame_renderer.h"
#include "render/tracer.h"
#include "scene/scene.h"

void handleMouse(SDL_MouseButtonEvent* mev) {
    if (mev->type == SDL_MOUSEBUTTONUP) return;
    printf("got mouse click from %d %d\n", mev->x, mev->y);
    fflush(stdout);
    // The colour is not used: the point is the diagnostic output of the
    // objects the ray meets while dbg is on.
    raytrace(scene.camera->getScreenRay(mev->x, mev->y, 0));
    printf("raytracing completed!\n");
    fflush(stdout);
}

int SDL_main(int argc, char** argv) {
    // The first argument names the scene; without one the default scene of
    // the working directory is used. Further arguments are ignored.
    const char* path = (argc > 1 && argv[1]) ? argv[1] : "data/meshes.quorin";
    if (!scene.parseScene(path)) {
        printf("Scene parsing failed, bailing out!\n");
        return -1;
    }
    if (!initGraphics(scene.settings.frameWidth, scene.settings.frameHeight)) return -2;
    renderScene();
    scene.settings.dbg = true;
    waitForUserExit();
    closeGraphics();
    return 0;
}
