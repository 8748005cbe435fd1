#include "math/random.h"

#include <cmath>

namespace {

// SplitMix64 (Steele, Lea and Flood): one step of a Weyl sequence followed by
// a strong 64-bit mix; used only to turn the sample's key into PCG32 state.
uint64_t splitMix64(uint64_t& s) {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace

void RandomStream::seedFromKey() {
    // The key folds the seed and the three coordinates one after another
    // through the mixer, so neighbouring pixels and samples get unrelated
    // states and sequences.
    pendingKey = false;
    uint64_t s = keySeed;
    s = splitMix64(s) ^ static_cast<uint32_t>(keyX);
    s = splitMix64(s) ^ static_cast<uint32_t>(keyY);
    s = splitMix64(s) ^ static_cast<uint32_t>(keyIndex);
    uint64_t initState = splitMix64(s);
    uint64_t sequence = splitMix64(s);
    seed(initState, sequence);
}

RandomStream RandomStream::fromPcgSeed(uint64_t initState, uint64_t initSequence) {
    RandomStream random;
    random.seed(initState, initSequence);
    return random;
}

// The seeding procedure of the PCG reference implementation.
void RandomStream::seed(uint64_t initState, uint64_t initSequence) {
    state = 0;
    increment = (initSequence << 1u) | 1u;
    next32();
    state += initState;
    next32();
}

Vector randomDiscPoint(RandomStream& random) {
    double angle = 2.0 * PI * randomFloat(random);  // first draw
    double radius = std::sqrt(randomFloat(random));   // second draw
    return Vector(std::sin(angle) * radius, std::cos(angle) * radius, 0.0);
}
