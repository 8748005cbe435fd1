// A random stream for unit tests that check how many numbers a component
// draws and in which order: the component draws from testCtx, and the test
// reads the same stream through randomFloat() / randomInt15(), restarting it
// with resetRandomSequence() to replay draws.
#pragma once

#include "math/random.h"

inline SampleContext testCtx(0, 0, 0);

inline void resetRandomSequence() { testCtx = SampleContext(0, 0, 0); }
inline int randomInt15() { return testCtx.random.nextInt15(); }
inline double randomFloat() { return randomFloat(testCtx.random); }
inline Vector randomDiscPoint() { return randomDiscPoint(testCtx.random); }
