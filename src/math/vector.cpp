#include "math/vector.h"

namespace {
// The portable generator given as the example in the C standard: a linear
// congruential sequence whose upper bits yield 15-bit outputs. Its state
// starts at 1, exactly like an unseeded C library generator.
unsigned long randomState = 1;
}

int randomInt15() {
    randomState = (randomState * 1103515245UL + 12345UL) & 0xffffffffUL;
    return static_cast<int>((randomState / 65536UL) % 32768UL);
}

void resetRandomSequence() { randomState = 1; }

Vector randomDiscPoint() {
    double angle = 2.0 * PI * randomFloat();  // first draw
    double radius = std::sqrt(randomFloat());   // second draw
    return Vector(std::sin(angle) * radius, std::cos(angle) * radius, 0.0);
}
