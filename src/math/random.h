// Per-sample pseudo-random numbers.
//
// Every sample of a pixel draws from a stream of its own, seeded from a
// fixed seed, the pixel's position and the sample's index within the pixel.
// A picture therefore does not depend on which thread computed a sample or
// in which order the samples were taken.
//
// The generator is PCG32 (O'Neill's permuted congruential generator, the
// XSH-RR variant with 64-bit state), seeded through SplitMix64. Draws keep a
// 15-bit scale: the top 15 bits of each 32-bit output, times 1/32768.
#pragma once

#include <atomic>
#include <cstdint>

#include "math/vector.h"

class RandomStream {
  public:
    // The stream of sample `sampleIndex` of pixel (x, y) under `seed`. The
    // state is derived from the key at the first draw: most samples of most
    // scenes draw nothing, and then the derivation costs nothing.
    RandomStream(uint64_t seed, int x, int y, int sampleIndex)
        : keySeed(seed), keyX(x), keyY(y), keyIndex(sampleIndex), pendingKey(true) {}
    // Seeded exactly like the PCG reference (pcg32_srandom_r).
    static RandomStream fromPcgSeed(uint64_t initState, uint64_t initSequence);

    // 32 random bits.
    uint32_t next32() {
        if (__builtin_expect(pendingKey, 0)) seedFromKey();
        uint64_t old = state;
        state = old * 6364136223846793005ULL + increment;
        uint32_t xorShifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
        uint32_t rot = static_cast<uint32_t>(old >> 59u);
        return (xorShifted >> rot) | (xorShifted << ((32u - rot) & 31u));
    }
    // An integer 0 ... 32767.
    int nextInt15() { return static_cast<int>(next32() >> 17); }

  private:
    RandomStream() = default;
    void seed(uint64_t initState, uint64_t initSequence);
    void seedFromKey();
    uint64_t state = 0;
    uint64_t increment = 1;  // odd; selects one of 2^63 sequences
    uint64_t keySeed = 0;
    int keyX = 0, keyY = 0, keyIndex = 0;
    bool pendingKey = false;  // state and increment still to be derived from the key
};

// The seed of every rendered picture.
const uint64_t RENDER_SEED = 0x5157a11e7ace5eedULL;

class FrameView;

// What one sample carries down through the tracer, the shaders and the
// lights: its random stream, the frame's abort flag (when it has one) and
// the frame it belongs to.
// It lives on the stack of whoever takes the sample, so nothing on the
// render path is written by more than one thread.
struct SampleContext {
    RandomStream random;
    // Set by the frame renderer when the frame is given up: the long loops
    // (light samples, glossy samples, lens samples) stop early, so that a
    // frame aborts promptly however many samples a pixel costs. The colour
    // of an aborted sample is never shown.
    const std::atomic<bool>* abortFlag = nullptr;
    // The frame being traced (shading/frame_view.h): set by the tracer
    // before it hands the sample to a shader.
    const FrameView* frame = nullptr;

    SampleContext(int x, int y, int sampleIndex, const std::atomic<bool>* abort = nullptr)
        : random(RENDER_SEED, x, y, sampleIndex), abortFlag(abort) {}
    bool aborted() const { return abortFlag && abortFlag->load(std::memory_order_relaxed); }
};

// Uniform in [0, 1): a 15-bit draw times 1/32768, so 1.0 is never returned.
inline double randomFloat(RandomStream& random) { return random.nextInt15() * (1.0 / 32768.0); }

// Uniform point of the unit disc in the XY plane; the angle is drawn first,
// then the radius.
Vector randomDiscPoint(RandomStream& random);
