// Everything about colours is inline in the header; this file keeps the
// one-header-one-implementation layout of the project.
#include "math/color.h"
