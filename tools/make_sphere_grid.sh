#!/bin/sh
# Writes a scene of N x N spheres on a ground plane to standard output, for
# measuring how the render time grows with the number of objects: every N
# covers the same square of the ground (and so about the same part of the
# picture), the spheres shrinking as they multiply. 320 x 240, one point
# light, shadows, no anti-aliasing.
#
#   tools/make_sphere_grid.sh N > grid.quorin     (N = 4, 8, 16, 32: 16 ... 1024 spheres)
set -eu
n=${1:?usage: make_sphere_grid.sh N}
case $n in ''|*[!0-9]*) echo "make_sphere_grid: N must be a positive whole number" >&2; exit 2 ;; esac
[ "$n" -ge 1 ] || { echo "make_sphere_grid: N must be at least 1" >&2; exit 2; }
cat <<SCENE
# $n x $n spheres over the square from -10 to 10 in x and z (tools/make_sphere_grid.sh)
GlobalSettings {
  frameWidth 320
  frameHeight 240
  wantAA false
  wantPrepass false
  ambientLight (0.125, 0.125, 0.125)
}
Camera {
  pos (0, 10, -22)
  pitch -0.298499
  aspectRatio 1.3333333333333333
  fov 60
}
PointLight light {
  pos (8, 20, -12)
  color (1000, 1000, 1000)
}
Flat ground {
  color (0.48, 0.48, 0.48)
}
Phong ball {
  color (0.63, 0.14, 0.14)
  exponent 40
  specularMultiplier 0.7
}
Plane floor {
  y 0
}
Node floor {
  geometry floor
  shader ground
}
SCENE
awk -v n="$n" 'BEGIN {
    cell = 20.0 / n
    r = cell * 0.4
    for (i = 0; i < n; i++)
        for (j = 0; j < n; j++) {
            x = -10 + cell * (i + 0.5)
            z = -10 + cell * (j + 0.5)
            printf "Sphere s%d_%d {\n  pos (%.6f, %.6f, %.6f)\n  R %.6f\n}\n", i, j, x, r, z, r
            printf "Node n%d_%d {\n  geometry s%d_%d\n  shader ball\n}\n", i, j, i, j
        }
}'
