// Shared by the fuzz targets: a check that stops the run with a message when a property the
// library promises does not hold (libFuzzer then keeps the input as a reproducer).
#pragma once

#include <cstdio>
#include <cstdlib>

#define KESTRINE_FUZZ_CHECK(cond, what)                                            \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)
