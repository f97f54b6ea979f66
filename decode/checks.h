// The decoder's own run-time checks of its invariants, on in the sanitizer build and off elsewhere.
#pragma once

#include <cstdio>
#include <cstdlib>

// KIVO_CHECK(condition) stops the program with the condition's text and
// place when an invariant the code relies on does not hold. It is compiled
// in only with KIVO_ASSERTIONS (the sanitizer build and its tests), where a
// broken invariant should fail loudly; elsewhere it costs nothing.
#ifdef KIVO_ASSERTIONS
#define KIVO_CHECK(condition)                                                                              \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            std::fprintf(stderr, "%s:%d: decoder invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                                  \
        }                                                                                                  \
    } while (false)
#else
#define KIVO_CHECK(condition) \
    do {                      \
    } while (false)
#endif
