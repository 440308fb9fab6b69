// Records the largest single allocation made through operator new by the current thread
// while a probe is alive, so that tests can check that damaged input cannot make a reader
// allocate more than the input could fill.
#pragma once

#include <cstddef>

namespace kestrine_test {

class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;

  // The largest allocation since the probe was created or last reset.
  [[nodiscard]] std::size_t largest() const;
  void reset();
};

}  // namespace kestrine_test
